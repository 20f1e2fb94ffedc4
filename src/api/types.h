// The JSON types of the server interface.
//
// Members are listed in declared order, which is the order in which they
// are written. "omit" marks a member whose key is left out when its value
// is empty (empty string, zero, false, empty list, empty raw value); lists
// without "omit" are written as null when empty. Raw members hold JSON text
// as received and are written compacted. Decoding is lenient: unknown keys
// are ignored, a key matches exactly or else without regard to letter case,
// and a missing key leaves the member empty.
#ifndef VAULT_API_TYPES_H_
#define VAULT_API_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vault::api {

// JSON text kept byte for byte; empty means absent.
using RawJSON = std::string;

struct Vault {
  std::string ID;         // "id"
  std::string Name;       // "name"
  std::string CreatedAt;  // "createdAt"
};

struct Item {
  std::string ID;         // "id"
  std::string VaultID;    // "vaultId"
  std::string Name;       // "name"
  RawJSON Sealed;         // "sealed", omit
  std::string CreatedAt;  // "createdAt"
  std::string DeletedAt;  // "deletedAt", omit
};

struct ItemState {
  int64_t Generation = 0;         // "generation"
  int64_t Revocations = 0;        // "revocations"
  bool RotationRequired = false;  // "rotationRequired"
};

struct VersionInfo {
  std::string VersionID;  // "versionId"
  std::string StoredAt;   // "storedAt"
  int64_t Bytes = 0;      // "bytes"
  bool Purged = false;    // "purged", omit
  std::string PurgeID;    // "purgeId", omit
  std::string PurgedAt;   // "purgedAt", omit
};

struct InviteField {
  std::string Key;        // "key"
  std::string Label;      // "label"
  std::string Type;       // "type"
  bool Required = false;  // "required"
};

struct InviteProof {
  std::string Alg;        // "alg"
  std::string PublicKey;  // "publicKey"
};

struct NewInvite {
  std::string Recipient;            // "recipient"
  std::string KeyID;                // "keyId"
  std::string Fingerprint;          // "fingerprint"
  std::string Title;                // "title"
  std::string Prompt;               // "prompt"
  std::vector<InviteField> Schema;  // "schema"
  InviteProof Proof;                // "proof"
  int64_t MaxUses = 0;              // "maxUses"
  std::string ExpiresAt;            // "expiresAt"
};

struct Invite {
  std::string ID;                   // "id"
  std::string ItemID;               // "itemId"
  std::string VaultID;              // "vaultId"
  std::string Recipient;            // "recipient"
  std::string KeyID;                // "keyId"
  std::string Fingerprint;          // "fingerprint"
  std::string Title;                // "title", omit
  std::string Prompt;               // "prompt", omit
  std::vector<InviteField> Schema;  // "schema", omit
  InviteProof Proof;                // "proof"
  int64_t MaxUses = 0;              // "maxUses"
  int64_t UsesLeft = 0;             // "usesLeft"
  std::string Status;               // "status"
  std::string Delivery;             // "delivery"
  std::string CreatedAt;            // "createdAt"
  std::string ExpiresAt;            // "expiresAt"
};

struct InviteChallenge {
  std::string InviteID;   // "inviteId"
  std::string Alg;        // "alg"
  std::string Nonce;      // "nonce"
  int64_t ExpiresIn = 0;  // "expiresIn"
};

struct InviteOpened {
  std::string InviteID;             // "inviteId"
  std::string ItemID;               // "itemId"
  std::string Title;                // "title"
  std::string Prompt;               // "prompt"
  std::vector<InviteField> Schema;  // "schema"
  std::string Recipient;            // "recipient"
  std::string KeyID;                // "keyId"
  std::string Fingerprint;          // "fingerprint"
  int64_t MaxBytes = 0;             // "maxBytes"
  int64_t UsesLeft = 0;             // "usesLeft"
  std::string Ticket;               // "ticket"
};

struct InviteSubmitted {
  std::string VersionID;  // "versionId"
  std::string Status;     // "status"
  int64_t UsesLeft = 0;   // "usesLeft"
};

struct NewAgent {
  std::string Name;        // "name"
  std::string Kind;        // "kind", omit
  std::string HostLabel;   // "hostLabel", omit
  std::string SubjectSub;  // "subjectSub", omit
};

struct Agent {
  std::string ID;               // "id"
  std::string Name;             // "name"
  std::string Kind;             // "kind"
  std::string Status;           // "status"
  std::string HostLabel;        // "hostLabel", omit
  std::string SubjectSub;       // "subjectSub", omit
  std::string EncPublicKey;     // "encPublicKey", omit
  std::string SigPublicKey;     // "sigPublicKey", omit
  std::string Fingerprint;      // "fingerprint", omit
  std::string HostFingerprint;  // "hostFingerprint", omit
  std::string Protection;       // "protection", omit
  std::string ExpiresAt;        // "expiresAt", omit
  std::string CreatedAt;        // "createdAt"
  std::string ClaimedAt;        // "claimedAt", omit
  std::string ActivatedAt;      // "activatedAt", omit
  std::string RevokedAt;        // "revokedAt", omit
  std::string LastSeenAt;       // "lastSeenAt", omit
};

struct AgentEnrollment {
  api::Agent Agent;   // "agent"
  std::string Token;  // "enrollmentToken": the one-shot enrolment token
};

struct AgentClaim {
  std::string EncPublicKey;     // "encPublicKey"
  std::string SigPublicKey;     // "sigPublicKey"
  std::string HostFingerprint;  // "hostFingerprint", omit
  std::string HostLabel;        // "hostLabel", omit
  std::string Protection;       // "protection", omit
  std::string Proof;            // "proof"
};

struct AgentClaimed {
  std::string AgentID;      // "agentId"
  std::string Owner;        // "owner"
  std::string Status;       // "status"
  std::string Fingerprint;  // "fingerprint"
};

struct NewAccessPolicy {
  std::string ID;                                    // "id", omit
  std::vector<std::string> Capabilities;             // "capabilities", omit
  std::string Purpose;                               // "purpose"
  std::string NotBefore;                             // "notBefore", omit
  std::string ExpiresAt;                             // "expiresAt"
  int64_t MaxUses = 0;                               // "maxUses", omit
  int64_t MaxUsesPerHour = 0;                        // "maxUsesPerHour", omit
  std::string ConsentMode;                           // "consentMode", omit
  std::vector<std::string> AllowedHostFingerprints;  // "allowedHostFingerprints", omit
  bool AllowUnprotectedHost = false;                 // "allowUnprotectedHost", omit
  std::string ShareB;                                // "shareB"
  RawJSON Wrap;                                      // "wrap"
};

struct AccessPolicy {
  std::string ID;                                    // "id"
  std::string ItemID;                                // "itemId"
  std::string AgentID;                               // "agentId"
  std::vector<std::string> Capabilities;             // "capabilities"
  std::string Purpose;                               // "purpose"
  std::string ExpiresAt;                             // "expiresAt"
  int64_t MaxUses = 0;                               // "maxUses"
  int64_t Uses = 0;                                  // "uses"
  int64_t MaxUsesPerHour = 0;                        // "maxUsesPerHour"
  std::string ConsentMode;                           // "consentMode"
  std::string ConsentScope;                          // "consentScope"
  std::vector<std::string> AllowedHostFingerprints;  // "allowedHostFingerprints", omit
  int64_t Generation = 0;                            // "generation"
  std::string Status;                                // "status"
  std::string CreatedAt;                             // "createdAt"
  std::string LastUsedAt;                            // "lastUsedAt", omit
};

// An agent's view of one policy granted to it.
struct Grant {
  std::string PolicyID;                   // "policyId"
  std::string VaultID;                    // "vaultId"
  std::string ItemID;                     // "itemId"
  std::string Purpose;                    // "purpose", omit
  std::vector<std::string> Capabilities;  // "capabilities"
  std::string Status;                     // "status"
  std::string NotBefore;                  // "notBefore", omit
  std::string ExpiresAt;                  // "expiresAt"
  int64_t UsesLeft = 0;                   // "usesLeft"
  int64_t MaxUses = 0;                    // "maxUses"
  int64_t PerHour = 0;                    // "maxUsesPerHour"
  std::string ConsentMode;                // "consentMode"
  bool Usable = false;                    // "usable"
  std::string Reason;                     // "reason", omit
};

// The body of an access request.
struct AccessRequest {
  std::string AgentID;          // "agentId"
  std::string ReleaseID;        // "releaseId", omit
  std::string HostFingerprint;  // "hostFingerprint", omit
  std::string Protection;       // "protection", omit
  std::string BatchID;          // "batchId", omit
};

struct AccessResult {
  // No JSON name of their own: they match keys spelled like the member
  // names in any letter case. Access also sets Pending when a human has
  // been asked to approve (a requestId and no shareB).
  bool Pending = false;    // "Pending"
  int64_t RetryAfter = 0;  // "RetryAfter"
  std::string ReleaseID;   // "releaseId"
  std::string PolicyID;    // "policyId"
  std::string ItemID;      // "itemId"
  int64_t Generation = 0;  // "generation"
  int64_t UsesLeft = 0;    // "usesLeft"
  std::string ShareB;      // "shareB"
  RawJSON Wrap;            // "wrap"
  RawJSON Grant;           // "grant"
  std::string RequestID;   // "requestId"
  std::string ExpiresAt;   // "expiresAt"
};

struct NewWebhook {
  std::string URL;                  // "url"
  std::string Label;                // "label", omit
  std::vector<std::string> Events;  // "events", omit
};

struct Webhook {
  std::string ID;                   // "id"
  std::string URL;                  // "url"
  std::string Label;                // "label", omit
  std::vector<std::string> Events;  // "events"
  std::string CreatedAt;            // "createdAt"
  std::string DisabledAt;           // "disabledAt", omit
  std::string DisabledNote;         // "disabledNote", omit
  std::string LastStatus;           // "lastStatus", omit
  std::string LastAt;               // "lastAt", omit
  int64_t Failures = 0;             // "failures", omit
  std::string Secret;               // "secret", omit
};

struct Delivery {
  std::string ID;        // "id"
  std::string HookID;    // "hookId"
  std::string Event;     // "event"
  std::string At;        // "at"
  std::string Outcome;   // "outcome"
  int64_t Attempts = 0;  // "attempts"
  std::string Note;      // "note", omit
};

struct AuditHead {
  std::string Owner;  // "owner"
  uint64_t Seq = 0;   // "seq"
  std::string Head;   // "head"
  std::string At;     // "at"
};

struct AuditEntry {
  uint64_t Seq = 0;     // "seq"
  std::string TS;       // "ts"
  std::string Prev;     // "prev"
  std::string Event;    // "event"
  std::string Owner;    // "owner", omit
  std::string Actor;    // "actor", omit
  std::string Subject;  // "subject", omit
  base::Json Data;      // "data": an object (or null), omit; written with sorted keys
  std::string Hash;     // "hash"
};

// The answer of the audit self-check.
struct AuditVerification {
  bool OK = false;      // "ok"
  int64_t Entries = 0;  // "entries"
  std::string Problem;  // "problem", omit
};

// Compact JSON of one of the types above. Fails only on a raw member that
// is not valid JSON.
template <class T>
base::Result<std::string> EncodeJSON(const T& value);

// Lenient decoding of `text` into `out`. A member of the wrong type is
// reported (the first such problem) while the other members are still
// filled in; JSON null leaves `out` as it is.
template <class T>
base::Error DecodeJSON(std::string_view text, T* out);

}  // namespace vault::api

#endif  // VAULT_API_TYPES_H_
