/*
 * Builds, stores, reads and checks each owner's audit log as a hash chain. AppendAudit takes the
 * owner's newest row to pick the next seq and the prev hash, hashes the entry's canonical text,
 * inserts the row, then hands the API form of the entry to EnqueueEvent. AuditCanonical and
 * AuditEntryJson leave out the same empty members and empty data, so the API form minus "hash"
 * rehashes to the stored value. ReadAudit and VerifyAudit rebuild entries from rows through
 * RowToEntry; VerifyAudit walks them in seq order and recomputes every link.
 */
#include "audit.h"

#include "util.h"
#include "webhooks.h"

namespace vault::devserver {

std::string AuditCanonical(const AuditEntry& e) {
  // nlohmann's default object keeps keys sorted by byte order, which for
  // the ASCII keys used here is the RFC 8785 order; the values are
  // strings and integers, whose serialisation matches RFC 8785 too.
  Json j = Json::object();
  j["seq"] = e.seq;
  j["ts"] = e.ts;
  j["prev"] = e.prev;
  j["event"] = e.event;
  if (!e.owner.empty()) j["owner"] = e.owner;
  if (!e.actor.empty()) j["actor"] = e.actor;
  if (!e.subject.empty()) j["subject"] = e.subject;
  // Data that is not an object, or is an empty object, stays out of the hashed text, matching the
  // rule AuditEntryJson uses for the API form.
  if (e.data.is_object() && !e.data.empty()) j["data"] = e.data;
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing, so a stray byte cannot
  // stop an entry from being hashed.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string AuditHash(const AuditEntry& e) { return "sha256:" + Sha256Hex(AuditCanonical(e)); }

std::string AuditEntryJson(const AuditEntry& e) {
  JsonOut o;
  o.Int("seq", e.seq).Str("ts", e.ts).Str("prev", e.prev).Str("event", e.event);
  o.StrOmit("owner", e.owner).StrOmit("actor", e.actor).StrOmit("subject", e.subject);
  if (e.data.is_object() && !e.data.empty()) {
    o.Raw("data", e.data.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  o.Str("hash", e.hash);
  return o.Done();
}

std::string AuditHeadJson(const AuditHead& h) {
  return JsonOut().Str("owner", h.owner).Int("seq", h.seq).Str("head", h.head).Str("at", h.at).Done();
}

bool AppendAudit(Db& db, const Options& o, const std::string& owner, const std::string& event,
                 const std::string& actor, const std::string& subject, const Json& data) {
  AuditEntry e;
  e.owner = owner;
  e.event = event;
  e.actor = actor;
  e.subject = subject;
  // Non-object data becomes an empty object, which AuditCanonical then leaves out of the hash.
  e.data = data.is_object() ? data : Json::object();
  e.ts = NowText();
  {
    auto q = db.Query("SELECT seq, hash FROM audit WHERE owner = ? ORDER BY seq DESC LIMIT 1");
    q.Args(owner);
    // The newest row decides the link: if the last stored seq is 4, this entry gets seq 5 and that
    // row's hash as prev. An owner with no rows starts at seq 1 with prev left empty.
    if (q.Step()) {
      e.seq = q.Int(0) + 1;
      e.prev = q.Text(1);
    } else {
      e.seq = 1;
    }
  }
  // The hash must be taken after seq, prev and ts are set, because all three are in the canonical
  // text. The hash member itself is never part of that text.
  e.hash = AuditHash(e);
  db.Query(
        "INSERT INTO audit(owner, seq, ts, prev, event, actor, subject, data, hash) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .Args(owner, e.seq, e.ts, e.prev, e.event, e.actor, e.subject,
            e.data.dump(-1, ' ', false, Json::error_handler_t::replace), e.hash)
      .Run();
  // The caller's result is whether a webhook delivery was queued, not whether the insert happened.
  return EnqueueEvent(db, o, owner, event, AuditEntryJson(e));
}

// An owner with no entries gets seq 0 and an empty head and time.
AuditHead ReadAuditHead(Db& db, const std::string& owner) {
  AuditHead h;
  h.owner = owner;
  auto q = db.Query("SELECT seq, hash, ts FROM audit WHERE owner = ? ORDER BY seq DESC LIMIT 1");
  q.Args(owner);
  if (q.Step()) {
    h.seq = q.Int(0);
    h.head = q.Text(1);
    h.at = q.Text(2);
  }
  return h;
}

// data_ok reports whether the stored data text parsed as a JSON object. When it did not, the entry
// carries an empty object so callers still get a usable value.
static AuditEntry RowToEntry(const Stmt& q, const std::string& owner, bool* data_ok) {
  AuditEntry e;
  e.owner = owner;
  e.seq = q.Int(0);
  e.ts = q.Text(1);
  e.prev = q.Text(2);
  e.event = q.Text(3);
  e.actor = q.Text(4);
  e.subject = q.Text(5);
  Json d = Json::parse(q.Text(6), nullptr, false);
  *data_ok = !d.is_discarded() && d.is_object();
  e.data = *data_ok ? d : Json::object();
  e.hash = q.Text(7);
  return e;
}

std::vector<AuditEntry> ReadAudit(Db& db, const std::string& owner, int64_t from, int64_t limit) {
  // A from of zero or less means the last `limit` entries. With head seq 5 and limit 2, from
  // becomes 4, so 4 and 5 are returned; with limit 10 the value -4 is clamped to 1.
  if (from <= 0) {
    auto h = ReadAuditHead(db, owner);
    from = h.seq - limit + 1;
    if (from < 1) from = 1;
  }
  std::vector<AuditEntry> out;
  auto q = db.Query(
      "SELECT seq, ts, prev, event, actor, subject, data, hash FROM audit "
      "WHERE owner = ? AND seq >= ? ORDER BY seq LIMIT ?");
  q.Args(owner, from, limit);
  while (q.Step()) {
    bool ok = true;
    out.push_back(RowToEntry(q, owner, &ok));
  }
  return out;
}

AuditCheck VerifyAudit(Db& db, const std::string& owner) {
  AuditCheck r;
  auto q = db.Query(
      "SELECT seq, ts, prev, event, actor, subject, data, hash FROM audit "
      "WHERE owner = ? ORDER BY seq");
  q.Args(owner);
  // want is the seq the next row must have and prev is the hash it must link to. For entry 1, prev
  // must be empty.
  int64_t want = 1;
  std::string prev;
  // Marks the result as failed and returns it with entries still counting only the entries
  // verified before this one.
  auto broken = [&](std::string problem) {
    r.ok = false;
    r.problem = std::move(problem);
    return r;
  };
  while (q.Step()) {
    bool data_ok = true;
    AuditEntry e = RowToEntry(q, owner, &data_ok);
    std::string n = std::to_string(want);
    // A gap shows up here first: with entry 3 deleted, the row after 2 has seq 4 while want is 3.
    if (e.seq != want) {
      return broken("entry " + n + " is missing (the next stored entry is " + std::to_string(e.seq) + ")");
    }
    if (!data_ok) return broken("entry " + n + ": its data is not a JSON object");
    if (e.prev != prev) {
      if (want == 1) return broken("entry 1: prev is not empty");
      return broken("entry " + n + ": prev does not match the hash of entry " + std::to_string(want - 1));
    }
    // This check runs last, so an entry with a forged but self-consistent hash passes here and is
    // caught at the next entry's prev check.
    if (AuditHash(e) != e.hash) return broken("entry " + n + ": hash does not match its contents");
    prev = e.hash;
    ++want;
    ++r.entries;
  }
  return r;
}

}  // namespace vault::devserver
