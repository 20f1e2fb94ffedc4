// Package wire: the records the client writes to and reads from the server,
// and the payloads it seals or wraps inside them. Types only: each record
// has one JSON mapping (ToJson / FromJson below) that fixes its members in
// declared order and which of them are left out when empty.
//
// Encoding rules shared by every record:
//   - members appear in the order of the struct;
//   - a member marked "omitted when empty" is left out when it is the
//     empty string, 0, an empty list or map, or an absent object; every
//     other member is always written (lists as [], maps as {});
//   - bytes are standard base64 with padding;
//   - times are RFC 3339 in UTC with whole seconds, ending in "Z".
// Decoding is lenient: keys match exactly, then without regard to ASCII
// case; unknown keys are ignored; absent or null members leave the zero
// value; a member of the wrong JSON type, an integer out of range or bad
// base64 is an error naming the member.
//
// Writers fill the type tag and the constant members (v, purpose, typ,
// kind, minEnvelopeVersion, minKdfProfile) themselves; readers check the
// tag and purpose before use.
#ifndef VAULT_WIRE_WIRE_H_
#define VAULT_WIRE_WIRE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "signing/signing.h"
#include "vcrypto/vcrypto.h"

namespace vault::wire {

using vcrypto::AgeWrap;
using vcrypto::SealedBox;

// Type tags.
inline constexpr std::string_view kTypeKeyholder = "vault.keyholder.v1";
inline constexpr std::string_view kTypeIdentity = "vault.identity.v1";
inline constexpr std::string_view kTypeKeyring = "vault.keyring.v1";
inline constexpr std::string_view kTypeGrant = "vault.grant.v1";
inline constexpr std::string_view kTypeVersion = "vault.version.v1";
inline constexpr std::string_view kTypeManifest = "vault.manifest.v1";
inline constexpr std::string_view kTypeRevocation = "vault.revocation.v1";
inline constexpr std::string_view kTypePurge = "vault.purge.v1";
inline constexpr std::string_view kTypDeposit = "vault.deposit";  // Deposit.Typ

// Keyholder kinds, and the reserved id of an account's recovery keyholder.
inline constexpr std::string_view kKindHuman = "human";  // the default
inline constexpr std::string_view kKindRecovery = "recovery";
inline constexpr std::string_view kKindAgent = "agent";
inline constexpr std::string_view kRecoveryKeyholderID = "_recovery";

// Keyring entries and their methods.
inline constexpr std::string_view kEntryPassphrase = "pass-1";
inline constexpr std::string_view kEntryRecovery = "recovery-1";
inline constexpr std::string_view kMethodPassphrase = "passphrase";
inline constexpr std::string_view kMethodRecovery = "recovery";
inline constexpr std::string_view kKDFArgon2id = "argon2id";

// Purposes of wrapped payloads.
inline constexpr std::string_view kPurposeItemKey = "item-key";
inline constexpr std::string_view kPurposeAgentShare = "agent-share";

// Version sources.
inline constexpr std::string_view kSourceHolder = "holder";
inline constexpr std::string_view kSourceInvite = "invite";

// Constant members of a manifest.
inline constexpr int64_t kMinEnvelopeVersion = 1;
inline constexpr std::string_view kMinKdfProfile = "argon2id-v1-mobile";

// ---------------------------------------------------------------------------
// Keyholders, identities and keyrings

// "vault.keyholder.v1", signed by the publishing holder (key id "id-1").
struct Keyholder {
  static constexpr std::string_view kName = "keyholder";
  std::string Type;
  std::string KeyholderID;   // keyholderId: a holder id, "_recovery" or an agent id
  std::string Owner;
  std::string Kind;          // "human", "recovery" or "agent"
  std::string Label;
  std::string AgeRecipient;
  std::string Fingerprint;   // Fingerprint(AgeRecipient)
  std::string SignPub;       // unpadded base64; empty for the recovery keyholder
  int64_t Generation = 0;
  std::string CreatedAt;
  std::string ExpiresAt;     // omitted when empty
};

// "vault.identity.v1", plain JSON; Sealed holds an IdentitySecret sealed
// under the account key (purpose "identity").
struct Identity {
  static constexpr std::string_view kName = "identity";
  std::string Type;
  int64_t V = 0;
  std::string HolderID;
  std::string Owner;
  std::string KeyID;         // "id-1"
  SealedBox Sealed;
  std::string CreatedAt;
};

// The plaintext inside Identity.Sealed. Its members are wiped when it is
// destroyed or zeroed.
struct IdentitySecret {
  static constexpr std::string_view kName = "identity secret";
  int64_t V = 0;
  std::string AgeIdentity;   // "AGE-SECRET-KEY-1..."
  std::string AgeRecipient;
  std::string SignPriv;      // the 64-byte Ed25519 private key, unpadded base64
  std::string SignPub;       // unpadded base64

  ~IdentitySecret() { Zero(); }
  void Zero();
};

struct KeyringKDF {
  static constexpr std::string_view kName = "keyring kdf";
  std::string Profile;       // an Argon2id profile name
  std::string Alg;           // "argon2id"
  uint32_t M = 0;            // memory in KiB
  uint32_t T = 0;            // passes
  uint8_t P = 0;             // lanes
  base::Bytes Salt;          // 16 bytes
};

// "vault.keyring.v1", plain JSON. A "pass-1" entry has KDF and Sealed, a
// "recovery-1" entry has Age.
struct KeyringEntry {
  static constexpr std::string_view kName = "keyring entry";
  std::string Type;
  int64_t V = 0;
  std::string EntryID;       // "pass-1" or "recovery-1"
  std::string HolderID;
  std::string Owner;
  std::string Method;        // "passphrase" or "recovery"
  int64_t Epoch = 0;
  std::optional<KeyringKDF> KDF;     // kdf, omitted when absent
  std::optional<SealedBox> Sealed;   // omitted when absent
  std::optional<AgeWrap> Age;        // omitted when absent
  std::string CreatedAt;
};

// ---------------------------------------------------------------------------
// Items: grants, keys, metadata

// "vault.grant.v1", signed by the granting holder (key id "id-1"). Wraps
// maps a key epoch ("1", "2", ...) to a wrap of an ItemKeyBundle (for a
// keyholder) or an AgentShare (for an agent).
struct Grant {
  static constexpr std::string_view kName = "grant";
  std::string Type;
  std::string ItemID;
  std::string KeyholderID;
  std::string Owner;
  std::map<std::string, AgeWrap> Wraps;  // always written, {} when empty
  std::string GrantedBy;
  std::string GrantedAt;
  std::string PolicyID;      // omitted when empty
};

// The plaintext of a keyholder's grant wrap and of an agent policy's
// sealed wrap. Secret members are wiped when it is destroyed or zeroed.
struct ItemKeyBundle {
  static constexpr std::string_view kName = "item key bundle";
  int64_t V = 0;
  std::string Purpose;       // "item-key"
  std::string Owner;
  std::string ItemID;
  std::string KeyID;         // the item key epoch
  std::string AgeIdentity;   // the item key
  base::SecretBytes MetaKey; // 32 bytes

  ~ItemKeyBundle() { Zero(); }
  void Zero();
};

// The plaintext of an agent's grant wrap.
struct AgentShare {
  static constexpr std::string_view kName = "agent share";
  int64_t V = 0;
  std::string Purpose;       // "agent-share"
  std::string Owner;
  std::string ItemID;
  std::string AgentID;
  std::string PolicyID;
  std::string KeyID;         // the item key epoch
  base::SecretBytes ShareA;  // 32 bytes
};

// The plaintext of an item's sealed metadata (purpose "item-meta").
struct ItemMeta {
  static constexpr std::string_view kName = "item metadata";
  int64_t V = 0;
  std::string Name;
  std::string Description;                        // omitted when empty
  std::string URL;                                // url, omitted when empty
  std::string Username;                           // omitted when empty
  std::vector<std::string> Tags;                  // omitted when empty
  std::map<std::string, std::string> Fields;      // omitted when empty
  std::map<std::string, std::string> InviteKeys;  // omitted when empty
};

// ---------------------------------------------------------------------------
// Versions and manifests

struct VersionSource {
  static constexpr std::string_view kName = "version source";
  std::string Kind;          // "holder" or "invite"
  std::string HolderID;      // omitted when empty
  std::string InviteID;      // omitted when empty
};

// "vault.version.v1", signed by the writing holder (key id "id-1") or, for
// a deposit, by the invite's deposit key (signer the invite id, key id
// "deposit"). Envelope wraps a SecretPayload or a Deposit to the item key.
struct Version {
  static constexpr std::string_view kName = "version";
  std::string Type;
  std::string ItemID;
  std::string Owner;         // empty in a deposit, still written
  AgeWrap Envelope;
  VersionSource Source;
  std::string CreatedAt;
};

// The plaintext of a holder's version. Fields holds the secret; the note
// and fields are wiped when it is destroyed or zeroed.
struct SecretPayload {
  static constexpr std::string_view kName = "secret payload";
  int64_t V = 0;
  std::string ItemID;
  std::string Note;                           // omitted when empty
  std::map<std::string, std::string> Fields;  // always written, {} when empty

  ~SecretPayload() { Zero(); }
  void Zero();
};

// The plaintext of a deposit's version, wiped like a SecretPayload.
struct Deposit {
  static constexpr std::string_view kName = "deposit";
  int64_t V = 0;
  std::string Typ;           // "vault.deposit"
  std::string ItemID;
  std::string KeyID;
  std::string InviteID;
  std::string SubmittedAt;
  std::map<std::string, std::string> Fields;  // always written, {} when empty
  std::string Note;                           // omitted when empty

  ~Deposit() { Zero(); }
  void Zero();
};

// "vault.manifest.v1", signed by the appending holder (key id "id-1").
struct Manifest {
  static constexpr std::string_view kName = "manifest";
  std::string Type;
  std::string ItemID;
  std::string Owner;
  int64_t Seq = 0;
  std::string Prev;                        // omitted when empty (first link)
  int64_t Generation = 0;
  std::vector<std::string> Recipients;     // [] when empty, never null
  std::vector<std::string> VersionHashes;  // [] when empty, never null
  std::string PolicyHash;                  // written empty
  int64_t MinEnvelopeVersion = 0;          // 1
  std::string MinKdfProfile;               // "argon2id-v1-mobile"
  std::string SignedAt;
};

// "vault.revocation.v1", signed by the revoking holder (key id "id-1").
struct Revocation {
  static constexpr std::string_view kName = "revocation";
  std::string Type;
  std::string ItemID;
  std::string KeyholderID;
  int64_t Generation = 0;
  std::string Reason;        // omitted when empty
  std::string RevokedAt;
};

// "vault.purge.v1", signed by the purging holder (key id "id-1").
struct Purge {
  static constexpr std::string_view kName = "purge";
  std::string Type;
  std::string ItemID;
  std::vector<std::string> VersionIDs;  // always written, [] when empty
  std::string Reason;                   // omitted when empty
  std::string PurgedAt;
};

// ---------------------------------------------------------------------------
// The JSON mapping of each record.

base::OrderedJson ToJson(const Keyholder& r);
base::OrderedJson ToJson(const Identity& r);
base::OrderedJson ToJson(const IdentitySecret& r);
base::OrderedJson ToJson(const KeyringKDF& r);
base::OrderedJson ToJson(const KeyringEntry& r);
base::OrderedJson ToJson(const Grant& r);
base::OrderedJson ToJson(const ItemKeyBundle& r);
base::OrderedJson ToJson(const AgentShare& r);
base::OrderedJson ToJson(const ItemMeta& r);
base::OrderedJson ToJson(const VersionSource& r);
base::OrderedJson ToJson(const Version& r);
base::OrderedJson ToJson(const SecretPayload& r);
base::OrderedJson ToJson(const Deposit& r);
base::OrderedJson ToJson(const Manifest& r);
base::OrderedJson ToJson(const Revocation& r);
base::OrderedJson ToJson(const Purge& r);

// Each fails on a value that is not a JSON object, or on a member that
// cannot be read; `out` is only changed on success.
base::Error FromJson(const base::Json& j, Keyholder* out);
base::Error FromJson(const base::Json& j, Identity* out);
base::Error FromJson(const base::Json& j, IdentitySecret* out);
base::Error FromJson(const base::Json& j, KeyringKDF* out);
base::Error FromJson(const base::Json& j, KeyringEntry* out);
base::Error FromJson(const base::Json& j, Grant* out);
base::Error FromJson(const base::Json& j, ItemKeyBundle* out);
base::Error FromJson(const base::Json& j, AgentShare* out);
base::Error FromJson(const base::Json& j, ItemMeta* out);
base::Error FromJson(const base::Json& j, VersionSource* out);
base::Error FromJson(const base::Json& j, Version* out);
base::Error FromJson(const base::Json& j, SecretPayload* out);
base::Error FromJson(const base::Json& j, Deposit* out);
base::Error FromJson(const base::Json& j, Manifest* out);
base::Error FromJson(const base::Json& j, Revocation* out);
base::Error FromJson(const base::Json& j, Purge* out);

// Compact JSON of a record (members in declared order).
template <class T>
std::string Encode(const T& r) {
  return base::Compact(ToJson(r));
}

// JSON indented by two spaces, as unsigned records are sent.
template <class T>
std::string EncodeIndented(const T& r) {
  return base::Indented(ToJson(r));
}

// Compact JSON of a payload that holds key material or secrets, in a
// buffer that zeroes itself (the intermediate text is wiped too).
base::SecretBytes EncodeSecretText(const base::OrderedJson& j);
template <class T>
base::SecretBytes EncodeSecret(const T& r) {
  return EncodeSecretText(ToJson(r));
}

// Parses `text` and decodes it as a T. Errors name the record type, as in
// "wire: decode manifest: <cause>".
base::Result<base::Json> ParseRecordText(std::string_view text, std::string_view name);

template <class T>
base::Result<T> Decode(std::string_view text) {
  auto j = ParseRecordText(text, T::kName);
  if (!j.ok()) return j.err();
  T out;
  if (base::Error err = FromJson(*j, &out)) {
    return base::Error::Wrap(err, "wire: decode " + std::string(T::kName));
  }
  return out;
}

// Decodes the payload of a signed record (without verifying it).
template <class T>
base::Result<T> DecodePayload(const signing::Record& rec) {
  return Decode<T>(rec.Payload);
}

}  // namespace vault::wire

#endif  // VAULT_WIRE_WIRE_H_
