// Fingerprints and the invite derivations.
#include <sodium.h>

#include "base/encoding.h"
#include "vcrypto/primitives.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {

// Encodes the first 18 bytes of the SHA-256 in padded standard base64; since 18 is a multiple of
// 3, the result is 24 characters with no padding.
std::string Fingerprint(std::string_view text) {
  std::array<uint8_t, 32> sum = SHA256(text);
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(sum.data()), 18),
                            base::Base64Variant::kStd);
}

std::string PairFingerprint(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  // Joined with a line feed, so swapping a and b changes the fingerprint.
  joined.append(a).append("\n").append(b);
  std::array<uint8_t, 32> sum = SHA256(joined);
  // The first 12 bytes give 24 hex digits, grouped below into six blocks of four joined by
  // hyphens, 29 characters in all.
  std::string hex = base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), 12));
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 4) {
    if (i > 0) out.push_back('-');
    out.append(hex, i, 4);
  }
  return out;
}

base::Result<base::SecretBytes> InviteKey(ByteView secret, std::string_view purpose,
                                          std::string_view inviteID) {
  if (secret.size() != 32) {
    return base::Error::New("vcrypto: invite secret must be 32 bytes, got " +
                            std::to_string(secret.size()));
  }
  if (inviteID.empty()) return base::Error::New("vcrypto: invite key derivation needs an invite id");
  std::string info = "quillarn-vault/";
  info += purpose;
  info += "/v1|";
  info += inviteID;
  // HKDF without salt; the info string binds the purpose and the invite id, so each pair yields a
  // different seed.
  base::Result<base::SecretBytes> seed = HKDFSHA256(secret, ByteView(), info, 32);
  if (!seed.ok()) return seed.err();
  // libsodium must be initialised before crypto_sign_seed_keypair.
  EnsureSodium();
  // The 32-byte seed becomes an Ed25519 key pair. Only the libsodium secret key, which holds the
  // seed and public key, is returned; pk is dropped.
  base::SecretBytes sk(crypto_sign_SECRETKEYBYTES);
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(pk, sk.data(), seed->data());
  return sk;
}

base::Result<base::SecretBytes> DecodeSecret(std::string_view text) {
  // Expects unpadded URL-safe base64 decoding to exactly 32 bytes.
  base::Result<base::Bytes> b = base::Base64Decode(text, base::Base64Variant::kRawURL);
  if (!b.ok() || b->size() != 32) {
    // A decoded buffer of the wrong length is wiped before it is dropped.
    if (b.ok()) base::Wipe(*b);
    return base::Error::New("the invite link's secret is malformed");
  }
  return base::SecretBytes::Adopt(std::move(*b));
}

}  // namespace vault::vcrypto
