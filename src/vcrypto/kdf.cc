// Passphrase and key-encryption-key derivations.
#include <argon2.h>
#include <utf8proc.h>

#include <cstring>

#include "vcrypto/primitives.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSecretKeySize = 16;
constexpr uint32_t kNFKD = UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;

// Appends the NFKD form of a run of valid UTF-8 to `out`. utf8proc works
// here in buffers we own, so nothing of the passphrase is left in freed
// memory.
void AppendNFKDRun(const uint8_t* p, size_t n, base::SecretBytes* out) {
  // Compatibility decomposition rarely more than quadruples a string;
  // utf8proc reports the size it needs when it does.
  size_t cap = n * 4 + 8;
  base::SecretBytes buf;
  utf8proc_ssize_t len = 0;
  while (true) {
    buf = base::SecretBytes(cap * sizeof(utf8proc_int32_t));
    len = utf8proc_decompose(p, static_cast<utf8proc_ssize_t>(n),
                             reinterpret_cast<utf8proc_int32_t*>(buf.data()),
                             static_cast<utf8proc_ssize_t>(cap),
                             static_cast<utf8proc_option_t>(kNFKD));
    if (len < 0 || static_cast<size_t>(len) <= cap) break;
    cap = static_cast<size_t>(len);
  }
  if (len < 0) {  // cannot happen for a valid run; keep the bytes as they are
    out->append(p, n);
    return;
  }
  utf8proc_ssize_t bytes = utf8proc_reencode(reinterpret_cast<utf8proc_int32_t*>(buf.data()),
                                             len, static_cast<utf8proc_option_t>(kNFKD));
  if (bytes < 0) {
    out->append(p, n);
    return;
  }
  out->append(buf.data(), static_cast<size_t>(bytes));
}

// The Unicode NFKD form of `s` as UTF-8. Bytes that are not valid UTF-8
// are kept as they are and normalised around.
base::SecretBytes NFKD(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  base::SecretBytes out;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n) {
      utf8proc_int32_t cp = 0;
      utf8proc_ssize_t len = utf8proc_iterate(p + j, static_cast<utf8proc_ssize_t>(n - j), &cp);
      if (len <= 0) break;
      j += static_cast<size_t>(len);
    }
    if (j > i) AppendNFKDRun(p + i, j - i, &out);
    if (j < n) {
      out.append(p + j, 1);
      ++j;
    }
    i = j;
  }
  return out;
}

}  // namespace

base::Result<base::SecretBytes> DeriveMasterKey(std::string_view passphrase, ByteView salt,
                                                const Profile& profile) {
  base::SecretBytes pwd = NFKD(passphrase);
  base::SecretBytes out(kKeySize);
  base::Bytes saltCopy = salt.bytes();
  argon2_context ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = pwd.empty() ? nullptr : pwd.data();
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = saltCopy.empty() ? nullptr : saltCopy.data();
  ctx.saltlen = static_cast<uint32_t>(saltCopy.size());
  ctx.t_cost = profile.Time;
  ctx.m_cost = profile.MemoryKiB;
  ctx.lanes = profile.Parallelism;
  ctx.threads = profile.Parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    return base::Error::New(std::string("vcrypto: argon2id: ") + argon2_error_message(rc));
  }
  return out;
}

base::Result<base::SecretBytes> DeriveKEK(ByteView master, ByteView secretKey,
                                          std::string_view info) {
  if (secretKey.size() != kSecretKeySize) {
    return base::Error::New("vcrypto: secret key must be " + std::to_string(kSecretKeySize) +
                            " bytes, got " + std::to_string(secretKey.size()));
  }
  return HKDFSHA256(master, secretKey, info, kKeySize);
}

base::Result<base::SecretBytes> PassphraseKEK(std::string_view passphrase, ByteView salt,
                                              ByteView secretKey, const Profile& profile,
                                              std::string_view owner,
                                              std::string_view holderID) {
  // The master key is a SecretBytes: it is zeroed on every way out.
  base::Result<base::SecretBytes> master = DeriveMasterKey(passphrase, salt, profile);
  if (!master.ok()) return master.err();
  std::string info = "tavimoro/v1/unlock/passphrase|";
  info += owner;
  info += "|";
  info += holderID;
  return DeriveKEK(*master, secretKey, info);
}

base::Result<base::SecretBytes> AgentKEK(ByteView shareA, ByteView shareB,
                                         std::string_view itemID) {
  if (shareA.size() != 32 || shareB.size() != 32) {
    return base::Error::New("agent shares must be 32 bytes each");
  }
  base::SecretBytes ikm(64);
  std::memcpy(ikm.data(), shareA.data(), 32);
  std::memcpy(ikm.data() + 32, shareB.data(), 32);
  return HKDFSHA256(ikm, itemID, std::string_view("quillarn-vault/agent-wrap/v1"), kKeySize);
}

}  // namespace vault::vcrypto
