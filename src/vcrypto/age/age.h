// The age v1 file format (age-encryption.org/v1) with X25519 recipients and
// identities: key generation, the Bech32 text forms, encryption to one or
// more recipients and decryption with one or more identities.
//
// Everything works on whole buffers in memory. Decryption is strict: the
// header must be in canonical form (canonical unpadded base64, 64-column
// stanza bodies, LF line ends), the header MAC must verify, and the STREAM
// payload must end in exactly one final chunk with nothing after it.
//
// Failures fall into four classes, each a sentinel callers can test with
// base::is(): ErrHeader (the header or an X25519 stanza addressed to us is
// malformed), ErrNoMatch (no identity opens any stanza), ErrHeaderMAC (a
// file key was found but the header MAC does not match) and ErrPayload
// (the payload does not decrypt all the way to its end).
#ifndef VAULT_VCRYPTO_AGE_AGE_H_
#define VAULT_VCRYPTO_AGE_AGE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "vcrypto/bytes.h"

namespace vault::vcrypto::age {

inline const base::Error ErrHeader = base::Error::Sentinel("age: malformed header");
inline const base::Error ErrNoMatch =
    base::Error::Sentinel("age: no identity matched any of the recipients");
inline const base::Error ErrHeaderMAC = base::Error::Sentinel("age: bad header MAC");
inline const base::Error ErrPayload =
    base::Error::Sentinel("age: failed to decrypt and authenticate payload");
inline const base::Error ErrBadKey = base::Error::Sentinel("age: malformed key");

// The public half: "age1..." (Bech32, lower case).
class X25519Recipient {
 public:
  // Parses the lower-case Bech32 form with human-readable part "age" and
  // exactly 32 bytes of data. Errors wrap ErrBadKey.
  static base::Result<X25519Recipient> Parse(std::string_view text);
  // From the 32-byte Curve25519 public key.
  static X25519Recipient FromPublicKey(const std::array<uint8_t, 32>& key);

  std::string String() const;
  const std::array<uint8_t, 32>& PublicKey() const { return key_; }
  bool operator==(const X25519Recipient& o) const { return key_ == o.key_; }

 private:
  std::array<uint8_t, 32> key_{};
};

// The secret half: "AGE-SECRET-KEY-1..." (Bech32, upper case). A
// default-constructed identity holds no key and opens nothing.
class X25519Identity {
 public:
  // A fresh identity from the system's random source.
  static X25519Identity Generate();
  // Parses the upper-case Bech32 form with human-readable part
  // "AGE-SECRET-KEY-" and exactly 32 bytes of data. Errors wrap ErrBadKey
  // and never repeat the text.
  static base::Result<X25519Identity> Parse(std::string_view text);
  // From the 32-byte scalar; any other length fails with ErrBadKey.
  static base::Result<X25519Identity> FromSecret(ByteView secret);

  // The text form. It is key material: wipe it (base::Wipe) when done.
  std::string String() const;
  X25519Recipient Recipient() const;
  const base::SecretBytes& Secret() const { return secret_; }

 private:
  base::SecretBytes secret_;
  std::array<uint8_t, 32> public_{};
};

// Encrypts `plaintext` into a binary (not armoured) age v1 file to every
// recipient given (at least one).
base::Result<base::Bytes> Encrypt(std::span<const X25519Recipient> recipients,
                                  ByteView plaintext);
base::Result<base::Bytes> Encrypt(const X25519Recipient& recipient, ByteView plaintext);

// Decrypts a binary age v1 file. On success `*out` holds the whole
// plaintext. On a payload failure `*out` holds the plaintext of the chunks
// that authenticated before the failure (callers that need all or nothing
// must discard it); on any other failure it is empty.
base::Error Decrypt(std::span<const X25519Identity> identities, ByteView file,
                    base::SecretBytes* out);
base::Result<base::SecretBytes> Decrypt(const X25519Identity& identity, ByteView file);

}  // namespace vault::vcrypto::age

#endif  // VAULT_VCRYPTO_AGE_AGE_H_
