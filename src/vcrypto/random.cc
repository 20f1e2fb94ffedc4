// Randomness and zeroing.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/encoding.h"
#include "vcrypto/random_internal.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {

namespace internal {

void RandomSourceFailed(const std::string& cause) {
  std::string msg = "vcrypto: random source unavailable: " + cause + "\n";
  std::fwrite(msg.data(), 1, msg.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal

void RandomFill(uint8_t* out, size_t n) {
  // getrandom(2) blocks only until the kernel pool is first seeded and then
  // never fails for lack of entropy; an error here means the source itself
  // is missing (an old kernel, a seccomp filter).
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      internal::RandomSourceFailed(std::strerror(errno));
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

base::SecretBytes Random(size_t n) {
  base::SecretBytes out(n);
  RandomFill(out.data(), n);
  return out;
}

void Zero(std::span<uint8_t> buf) { base::WipeMemory(buf.data(), buf.size()); }
void Zero(base::Bytes& buf) { base::WipeMemory(buf.data(), buf.size()); }
void Zero(std::string& buf) { base::WipeMemory(buf.data(), buf.size()); }
void Zero(base::SecretBytes& buf) { buf.Zero(); }

std::string NewInviteID() {
  base::SecretBytes id = Random(16);
  return "inv_" + base::HexEncode(id.view());
}

}  // namespace vault::vcrypto
