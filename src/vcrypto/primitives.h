// Thin, checked wrappers over the primitives the package builds on: SHA-256,
// HMAC-SHA-256, HKDF-SHA-256 (RFC 5869), X25519, ChaCha20-Poly1305 (IETF,
// 12-byte nonce) and XChaCha20-Poly1305 (24-byte nonce). Lengths are checked
// here so that no caller hands libsodium a short buffer.
#ifndef VAULT_VCRYPTO_PRIMITIVES_H_
#define VAULT_VCRYPTO_PRIMITIVES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/secret.h"
#include "vcrypto/bytes.h"

namespace vault::vcrypto {

inline const base::Error ErrBadKeyLength =
    base::Error::Sentinel("chacha20poly1305: bad key length");
inline const base::Error ErrBadNonceLength =
    base::Error::Sentinel("chacha20poly1305: bad nonce length");
inline const base::Error ErrAuthFailed =
    base::Error::Sentinel("chacha20poly1305: message authentication failed");

// Makes sure libsodium is initialised; cheap after the first call.
void EnsureSodium();

std::array<uint8_t, 32> SHA256(ByteView data);

std::array<uint8_t, 32> HMACSHA256(ByteView key, ByteView message);

// HKDF-Extract then HKDF-Expand; an empty salt means 32 zero bytes. At most
// 255 * 32 bytes of output.
base::Result<base::SecretBytes> HKDFSHA256(ByteView ikm, ByteView salt, ByteView info,
                                           size_t length);

// X25519(scalar, point) for a 32-byte scalar and a 32-byte point. Refuses
// other lengths and an all-zero result (a low-order point).
base::Result<base::SecretBytes> X25519(ByteView scalar, ByteView point);
// X25519(scalar, basepoint).
base::Result<std::array<uint8_t, 32>> X25519Base(ByteView scalar);

// AEAD: the key is 32 bytes; the nonce 12 (IETF) or 24 (X) bytes. Seal
// returns ciphertext || tag; Open fails with ErrAuthFailed.
base::Result<base::Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce,
                                               ByteView plaintext, ByteView aad);
base::Result<base::SecretBytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce,
                                                     ByteView ciphertext, ByteView aad);
base::Result<base::Bytes> XChaCha20Poly1305Seal(ByteView key, ByteView nonce,
                                                ByteView plaintext, ByteView aad);
base::Result<base::SecretBytes> XChaCha20Poly1305Open(ByteView key, ByteView nonce,
                                                      ByteView ciphertext, ByteView aad);

}  // namespace vault::vcrypto

#endif  // VAULT_VCRYPTO_PRIMITIVES_H_
