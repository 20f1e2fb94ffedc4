/*
 * Wraps libsodium's detached Ed25519 signing and verification. Each call first checks key and
 * signature lengths against the header constants, then makes sure libsodium is initialised, and
 * only then calls into the library.
 */
#include "signing/ed25519.h"

#include <sodium.h>

namespace vault::signing {

namespace {

void EnsureSodium() {
  // A function-local static runs sodium_init once, even under concurrent first calls. Its result
  // is not checked.
  static const int init = sodium_init();
  (void)init;
}

}  // namespace

bool Ed25519Verify(vcrypto::ByteView publicKey, std::string_view msg, vcrypto::ByteView sig) {
  // A wrong length gives false before any libsodium call.
  if (publicKey.size() != kPublicKeySize || sig.size() != kSignatureSize) return false;
  EnsureSodium();
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const uint8_t*>(msg.data()),
                                     msg.size(), publicKey.data()) == 0;
}

base::Result<base::Bytes> Ed25519Sign(const base::SecretBytes& privateKey, std::string_view msg) {
  if (privateKey.size() != kPrivateKeySize) {
    return base::Error::New("signing: ed25519 private key must be " +
                            std::to_string(kPrivateKeySize) + " bytes, got " +
                            std::to_string(privateKey.size()));
  }
  EnsureSodium();
  base::Bytes sig(kSignatureSize);
  // The signature-length output is passed as nullptr because the buffer is always exactly
  // kSignatureSize bytes.
  if (crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(msg.data()),
                           msg.size(), privateKey.data()) != 0) {
    return base::Error::New("signing: ed25519 signing failed");
  }
  return sig;
}

}  // namespace vault::signing
