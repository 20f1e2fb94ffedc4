// The per-owner audit log: an append-only hash chain.
//
// Entry n holds seq n, its time, the hash of entry n-1 ("" for the first),
// the event, owner, actor, subject and a data object, and its own hash:
// "sha256:" and the lower-case hex SHA-256 of the RFC 8785 canonical JSON
// of the entry without its "hash" member (empty owner, actor and subject
// and an empty data object are left out, as in the API's entry form). Anyone
// holding a page of entries can recompute the hashes.
#ifndef VAULT_DEVSERVER_AUDIT_H_
#define VAULT_DEVSERVER_AUDIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "http_util.h"
#include "options.h"
#include "store.h"

namespace vault::devserver {

struct AuditEntry {
  int64_t seq = 0;
  std::string ts;
  std::string prev;
  std::string event;
  std::string owner;
  std::string actor;
  std::string subject;
  Json data = Json::object();
  std::string hash;
};

struct AuditHead {
  std::string owner;
  int64_t seq = 0;
  std::string head;
  std::string at;
};

struct AuditCheck {
  bool ok = true;
  int64_t entries = 0;  // entries that verified before the first problem
  std::string problem;
};

// The canonical text the hash covers, and the hash itself.
std::string AuditCanonical(const AuditEntry& e);
std::string AuditHash(const AuditEntry& e);
// The entry in the API's member order: seq, ts, prev, event, owner, actor,
// subject, data, hash.
std::string AuditEntryJson(const AuditEntry& e);
std::string AuditHeadJson(const AuditHead& h);

// Appends an entry inside the caller's transaction and queues it for the
// owner's webhooks. Returns true when a delivery was queued.
bool AppendAudit(Db& db, const Options& o, const std::string& owner, const std::string& event,
                 const std::string& actor, const std::string& subject, const Json& data);

AuditHead ReadAuditHead(Db& db, const std::string& owner);
// Entries with seq >= from, at most `limit`; with from 0 the last `limit`.
std::vector<AuditEntry> ReadAudit(Db& db, const std::string& owner, int64_t from, int64_t limit);
// Re-hashes the owner's whole chain and names the first break.
AuditCheck VerifyAudit(Db& db, const std::string& owner);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_AUDIT_H_
