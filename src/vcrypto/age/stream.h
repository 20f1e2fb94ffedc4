// The age v1 payload: a 16-byte nonce, then the plaintext in 64 KiB chunks,
// each sealed with ChaCha20-Poly1305 under the payload key and a nonce of
// an 11-byte big-endian chunk counter and a last-chunk flag byte.
#ifndef VAULT_VCRYPTO_AGE_STREAM_H_
#define VAULT_VCRYPTO_AGE_STREAM_H_

#include <cstddef>

#include "base/error.h"
#include "base/secret.h"
#include "vcrypto/bytes.h"

namespace vault::vcrypto::age {

inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr size_t kStreamNonceSize = 16;

// HKDF-SHA-256(ikm = file key, salt = nonce, info = "payload").
base::SecretBytes PayloadKey(ByteView fileKey, ByteView nonce);

// The STREAM chunks of `plaintext` under the 32-byte payload key. An empty
// plaintext gives one empty final chunk.
base::Bytes EncryptStream(ByteView payloadKey, ByteView plaintext);

// Decrypts STREAM chunks. Appends the plaintext of every chunk that
// authenticates to `*out`, and fails with ErrPayload if the chunks do not
// end in exactly one final chunk at the end of `ciphertext`, or if a final
// chunk after the first is empty.
base::Error DecryptStream(ByteView payloadKey, ByteView ciphertext, base::SecretBytes* out);

}  // namespace vault::vcrypto::age

#endif  // VAULT_VCRYPTO_AGE_STREAM_H_
