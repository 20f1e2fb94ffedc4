// The Ed25519 primitive (pure Ed25519: no prehash, no context) as the
// signing package uses it.
#ifndef VAULT_SIGNING_ED25519_H_
#define VAULT_SIGNING_ED25519_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vcrypto/bytes.h"

namespace vault::signing {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;  // seed followed by public key
inline constexpr size_t kSignatureSize = 64;

// True only when `sig` is a valid signature of `msg` under `publicKey`.
// Keys or signatures of the wrong length are simply not valid.
bool Ed25519Verify(vcrypto::ByteView publicKey, std::string_view msg, vcrypto::ByteView sig);

// Signs `msg` with a 64-byte private key. Fails on a key of another length.
base::Result<base::Bytes> Ed25519Sign(const base::SecretBytes& privateKey,
                                      std::string_view msg);

}  // namespace vault::signing

#endif  // VAULT_SIGNING_ED25519_H_
