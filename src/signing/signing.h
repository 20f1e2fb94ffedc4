// Signed records: a record's JSON (the payload) with an Ed25519 signature
// over the payload's canonical form (canonical.h).
//
// Because the signature covers the canonical form, a record may be
// re-indented or have its members reordered in transit and still verify,
// while any change of content breaks it. The same form gives records a
// stable Digest.
//
// A record travels as
//   {"payload": <record JSON>, "sig": {"v": 1, "alg": "ed25519",
//    "signer": ..., "keyId": ..., "sig": <base64 signature>}}
#ifndef VAULT_SIGNING_SIGNING_H_
#define VAULT_SIGNING_SIGNING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "signing/canonical.h"
#include "signing/ed25519.h"
#include "vcrypto/bytes.h"

namespace vault::signing {

inline const base::Error ErrBadSignature =
    base::Error::Sentinel("signature does not verify");
// ErrNotCanonical is declared in canonical.h.

inline constexpr std::string_view kAlgEd25519 = "ed25519";
// Key ids: a holder's signing key, and the key of a deposit.
inline constexpr std::string_view kKeyIDHolder = "id-1";
inline constexpr std::string_view kKeyIDDeposit = "deposit";

// The signature of a record. JSON members in this order:
// v, alg, signer, keyId, sig (standard base64 with padding).
struct Envelope {
  int64_t V = 0;       // 1
  std::string Alg;     // "ed25519"
  std::string Signer;  // a holder id, or an invite id for a deposit
  std::string KeyID;   // "id-1" for a holder's key, "deposit" for a deposit
  base::Bytes Sig;     // 64 bytes
};

// A signed record (JSON members "payload", "sig"). Payload is the record's
// JSON text as its writer produced it (or as it was received), not the
// canonical text.
struct Record {
  std::string Payload;
  Envelope Sig;
};

// Signs `payload`, the JSON encoding of a record, with a 64-byte Ed25519
// private key (seed followed by public key). The record is checked
// against the public half of the key before it is returned; a record that
// does not verify fails with "signing: produced a record that does not
// verify: <cause>".
base::Result<Record> SignJSON(const base::SecretBytes& privateKey, std::string_view signer,
                              std::string_view keyId, std::string payload);

// Encodes `value` as compact JSON in its member order and signs it as
// SignJSON does (the ordinary encoder: base::Compact, which writes bytes
// that are not UTF-8 as U+FFFD).
base::Result<Record> Sign(const base::SecretBytes& privateKey, std::string_view signer,
                          std::string_view keyId, const base::OrderedJson& value);

// Signs any record type that has a `ToJson(const T&)` found by
// argument-dependent lookup (the record types of package wire).
template <class T>
base::Result<Record> Sign(const base::SecretBytes& privateKey, std::string_view signer,
                          std::string_view keyId, const T& record) {
  return Sign(privateKey, signer, keyId, base::OrderedJson(ToJson(record)));
}

// Checks `env` over `payload` with a 32-byte public key. Checks, in order:
// v 1 and alg "ed25519" (else "signature does not verify: unsupported
// signature v%d/%s"), a 64-byte signature and a 32-byte key (else
// ErrBadSignature), the payload's canonical form (its error, wrapping
// ErrNotCanonical), and the signature itself (ErrBadSignature). The signer
// and key id are not looked at: choosing the key is the caller's business.
base::Error Verify(vcrypto::ByteView publicKey, std::string_view payload,
                   const Envelope& env);

// "sha256:" and the 64 lowercase hex digits of the SHA-256 of the
// payload's canonical form.
base::Result<std::string> Digest(std::string_view payload);

// Reads a signed record. Fails with "signing: not a signed record: <cause>"
// when `data` is not a JSON object of the record's shape, and with
// "signing: record has no payload" when the payload is absent or null.
// The text is read strictly (duplicate member names, invalid UTF-8 and
// lone surrogates are refused, anywhere in it); keys are matched exactly
// first, then without regard to ASCII letter case; unknown keys are
// ignored. The payload is kept byte for byte as it was written. Unmarshal
// does not verify.
base::Result<Record> Unmarshal(std::string_view data);

// Encodes a record compactly, or indented by two spaces. The payload is
// re-spaced but its strings and numbers are kept as written. Fails when
// the payload is not valid JSON or a text member is not UTF-8.
base::Result<std::string> Marshal(const Record& rec);
base::Result<std::string> MarshalIndent(const Record& rec);

}  // namespace vault::signing

#endif  // VAULT_SIGNING_SIGNING_H_
