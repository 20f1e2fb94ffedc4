/*
 * Gives the server random bytes, identifiers and tokens built from them, SHA-256 and HMAC digests
 * in hex or base64url, a length-first constant-time comparison, UTC time text, and duration
 * parsing. RandomBytes underlies NewID and NewToken and ends the process instead of returning weak
 * output.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/encoding.h"

namespace vault::devserver {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // Zero bytes skip the random source and return an empty string; any failure aborts.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fprintf(stderr, "vault-devserver: the random source failed\n");
    std::abort();
  }
  return out;
}

std::string NewID(std::string_view prefix, size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string raw = RandomBytes(n);
  std::string out(prefix);
  // The low 5 bits of each byte pick one of the 32 letters, so `n` bytes give `n` characters after
  // the prefix.
  for (unsigned char c : raw) out.push_back(kAlphabet[c & 31]);
  return out;
}

std::string NewToken(size_t n) {
  return base::Base64Encode(RandomBytes(n), base::Base64Variant::kRawURL);
}

static std::string Sha256Raw(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string Sha256Hex(std::string_view data) { return base::HexEncode(Sha256Raw(data)); }

std::string Sha256B64URL(std::string_view data) {
  return base::Base64Encode(Sha256Raw(data), base::Base64Variant::kRawURL);
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest length comes back in `len` and sets how many bytes are hex-encoded.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Differing lengths return at once, so only the length is revealed by timing; equal lengths
  // always compare every byte.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FormatUnix(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r gives UTC fields; the 32-byte buffer fits the 20 characters of the format.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool ParseDurationMs(std::string_view text, int64_t* ms) {
  // Only a bare "0" may omit a unit; "5" alone fails.
  if (text == "0") {
    *ms = 0;
    return true;
  }
  if (text.empty()) return false;
  int64_t total = 0;
  size_t i = 0;
  // Each pass reads a number and then a unit, and the values add up: "1h30m" gives 3600000 +
  // 1800000 = 5400000 ms.
  while (i < text.size()) {
    size_t start = i;
    int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
      // Caps each number at 1000000000, so one part is at most 1000000000 × 3600000 and stays
      // within int64.
      if (n > 1000000000) return false;
      ++i;
    }
    if (i == start) return false;
    int64_t unit = 0;
    // "ms" is tried before "m" so milliseconds are not read as minutes followed by a stray "s".
    if (text.substr(i, 2) == "ms") {
      unit = 1;
      i += 2;
    } else if (i < text.size() && text[i] == 's') {
      unit = 1000;
      ++i;
    } else if (i < text.size() && text[i] == 'm') {
      unit = 60 * 1000;
      ++i;
    } else if (i < text.size() && text[i] == 'h') {
      unit = 3600 * 1000;
      ++i;
    } else {
      return false;
    }
    total += n * unit;
  }
  *ms = total;
  return true;
}

}  // namespace vault::devserver
