/*
 * Wraps libsodium's hash, MAC, key-agreement and AEAD calls behind length checks, so each public
 * function checks sizes, calls EnsureSodium, then hands libsodium buffers it has sized itself.
 * Both AEAD families share AeadSeal and AeadOpen, which take the libsodium encrypt or decrypt
 * function and its nonce size as arguments. HKDFSHA256 uses HMACSHA256 for its extract step and
 * the incremental HMAC state for expansion. Scratch HMAC states and intermediate keys are wiped
 * with sodium_memzero before returning.
 */
#include "vcrypto/primitives.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vault::vcrypto {

namespace {

// libsodium copes with empty inputs, but a null pointer next to a zero
// length is best never handed to C code.
const uint8_t kEmpty[1] = {0};
// A null data pointer is swapped for the one-byte kEmpty while the length passed beside it stays
// the view's own size, so libsodium never receives a null pointer even for empty input.
const uint8_t* Ptr(ByteView v) { return v.data() != nullptr ? v.data() : kEmpty; }

// The Poly1305 tag length for both AEAD variants: a sealed output is the plaintext size plus this,
// and an opened input must be at least this long.
constexpr size_t kTagSize = 16;

using EncryptFn = int (*)(unsigned char*, unsigned long long*, const unsigned char*,
                          unsigned long long, const unsigned char*, unsigned long long,
                          const unsigned char*, const unsigned char*, const unsigned char*);
using DecryptFn = int (*)(unsigned char*, unsigned long long*, unsigned char*,
                          const unsigned char*, unsigned long long, const unsigned char*,
                          unsigned long long, const unsigned char*, const unsigned char*);

// Allocates plaintext size plus tag, lets the library write ciphertext then tag, then trims to the
// length it reports; a 5-byte plaintext gives 21 bytes. The nullptr argument fills libsodium's
// unused secret-nonce slot.
base::Result<base::Bytes> AeadSeal(EncryptFn fn, size_t nonceSize, ByteView key,
                                   ByteView nonce, ByteView plaintext, ByteView aad) {
  // The literal 32 is the key size of both the IETF and the X variant, so one check serves all
  // four entry points.
  if (key.size() != 32) return ErrBadKeyLength;
  if (nonce.size() != nonceSize) return ErrBadNonceLength;
  EnsureSodium();
  base::Bytes out(plaintext.size() + kTagSize);
  unsigned long long n = 0;
  fn(out.data(), &n, Ptr(plaintext), plaintext.size(), Ptr(aad), aad.size(), nullptr,
     nonce.data(), key.data());
  out.resize(n);
  return out;
}

// The decrypted result is returned as SecretBytes. A too-short input and a failed tag check both
// give ErrAuthFailed, so a caller cannot tell them apart.
base::Result<base::SecretBytes> AeadOpen(DecryptFn fn, size_t nonceSize, ByteView key,
                                         ByteView nonce, ByteView ciphertext, ByteView aad) {
  if (key.size() != 32) return ErrBadKeyLength;
  if (nonce.size() != nonceSize) return ErrBadNonceLength;
  // Input shorter than a tag cannot authenticate, so it fails like a forged message rather than
  // with a length error. A ciphertext of exactly 16 bytes opens to an empty plaintext.
  if (ciphertext.size() < kTagSize) return ErrAuthFailed;
  EnsureSodium();
  base::SecretBytes out(ciphertext.size() - kTagSize);
  unsigned long long n = 0;
  // When the plaintext is empty, the decrypt call writes to this one-byte dummy instead of the
  // empty buffer's pointer.
  uint8_t dummy = 0;
  int rc = fn(out.empty() ? &dummy : out.data(), &n, nullptr, ciphertext.data(),
              ciphertext.size(), Ptr(aad), aad.size(), nonce.data(), key.data());
  if (rc != 0) return ErrAuthFailed;
  return out;
}

}  // namespace

void EnsureSodium() {
  // The function-local static runs sodium_init once, and C++ static initialisation makes that
  // once-only even across threads; later calls only read the flag. A failed init aborts rather
  // than returning, so every caller may assume libsodium is ready.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("vcrypto: libsodium could not be initialised\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::array<uint8_t, 32> SHA256(ByteView data) {
  EnsureSodium();
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), Ptr(data), data.size());
  return out;
}

// The incremental HMAC accepts a key of any length, including empty. The state is zeroed
// afterwards because it holds pads derived from the key.
std::array<uint8_t, 32> HMACSHA256(ByteView key, ByteView message) {
  EnsureSodium();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, Ptr(key), key.size());
  crypto_auth_hmacsha256_update(&st, Ptr(message), message.size());
  std::array<uint8_t, 32> out{};
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

base::Result<base::SecretBytes> HKDFSHA256(ByteView ikm, ByteView salt, ByteView info,
                                           size_t length) {
  constexpr size_t kHash = crypto_auth_hmacsha256_BYTES;
  // An 8-bit block counter can number at most 255 blocks, so the limit is 255 * 32 = 8160 bytes.
  if (length > 255 * kHash) {
    return base::Error::New("vcrypto: hkdf: requested length exceeds 255 blocks");
  }
  EnsureSodium();
  // Extract. HMAC pads a short key with zeros, so an empty salt is the same
  // as the RFC's string of HashLen zeros.
  std::array<uint8_t, kHash> prk = HMACSHA256(salt, ikm);
  // Expand.
  base::SecretBytes okm(length);
  // t holds the previous block T(i-1). tlen is 0 in the first round, so T(0) is empty, and 32 in
  // every round after.
  uint8_t t[kHash] = {0};
  size_t tlen = 0;
  size_t done = 0;
  // Each round computes T(i) = HMAC(prk, T(i-1) || info || i) and copies up to 32 bytes of it. For
  // length 42, round 1 copies 32 and round 2 copies 10. A length of 0 skips the loop and returns
  // an empty result.
  for (unsigned i = 1; done < length; ++i) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&st, t, tlen);
    crypto_auth_hmacsha256_update(&st, Ptr(info), info.size());
    // The length bound keeps i at or below 255, so the cast to one byte never wraps.
    const uint8_t counter = static_cast<uint8_t>(i);
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, t);
    sodium_memzero(&st, sizeof st);
    tlen = kHash;
    size_t take = length - done < kHash ? length - done : kHash;
    std::memcpy(okm.data() + done, t, take);
    done += take;
  }
  // The last block and the PRK are both wiped on the way out; only okm, held in SecretBytes,
  // leaves the function.
  sodium_memzero(t, sizeof t);
  sodium_memzero(prk.data(), prk.size());
  return okm;
}

base::Result<base::SecretBytes> X25519(ByteView scalar, ByteView point) {
  // Both lengths are checked before the call, so libsodium never reads past the end of a short
  // buffer.
  if (scalar.size() != crypto_scalarmult_curve25519_SCALARBYTES) {
    return base::Error::New("vcrypto: x25519: bad scalar length");
  }
  if (point.size() != crypto_scalarmult_curve25519_BYTES) {
    return base::Error::New("vcrypto: x25519: bad point length");
  }
  EnsureSodium();
  base::SecretBytes out(crypto_scalarmult_curve25519_BYTES);
  // libsodium refuses low-order points and an all-zero result.
  if (crypto_scalarmult_curve25519(out.data(), scalar.data(), point.data()) != 0 ||
      sodium_is_zero(out.data(), out.size())) {
    return base::Error::New("vcrypto: x25519: low order point");
  }
  return out;
}

base::Result<std::array<uint8_t, 32>> X25519Base(ByteView scalar) {
  if (scalar.size() != crypto_scalarmult_curve25519_SCALARBYTES) {
    return base::Error::New("vcrypto: x25519: bad scalar length");
  }
  EnsureSodium();
  std::array<uint8_t, 32> out{};
  // A nonzero return from the base multiplication becomes an error rather than handing back the
  // zero-filled array.
  if (crypto_scalarmult_curve25519_base(out.data(), scalar.data()) != 0) {
    return base::Error::New("vcrypto: x25519: zero scalar");
  }
  return out;
}

// The four AEAD entry points differ only in the libsodium function and nonce size they pass: 12
// bytes for IETF ChaCha20, 24 for XChaCha20.
base::Result<base::Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce,
                                               ByteView plaintext, ByteView aad) {
  return AeadSeal(crypto_aead_chacha20poly1305_ietf_encrypt,
                  crypto_aead_chacha20poly1305_ietf_NPUBBYTES, key, nonce, plaintext, aad);
}

base::Result<base::SecretBytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce,
                                                     ByteView ciphertext, ByteView aad) {
  return AeadOpen(crypto_aead_chacha20poly1305_ietf_decrypt,
                  crypto_aead_chacha20poly1305_ietf_NPUBBYTES, key, nonce, ciphertext, aad);
}

base::Result<base::Bytes> XChaCha20Poly1305Seal(ByteView key, ByteView nonce,
                                                ByteView plaintext, ByteView aad) {
  return AeadSeal(crypto_aead_xchacha20poly1305_ietf_encrypt,
                  crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, key, nonce, plaintext, aad);
}

base::Result<base::SecretBytes> XChaCha20Poly1305Open(ByteView key, ByteView nonce,
                                                      ByteView ciphertext, ByteView aad) {
  return AeadOpen(crypto_aead_xchacha20poly1305_ietf_decrypt,
                  crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, key, nonce, ciphertext, aad);
}

}  // namespace vault::vcrypto
