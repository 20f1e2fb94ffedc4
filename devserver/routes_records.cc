// Keyholders, holder identities, keyring entries, grants, manifests,
// versions, revocations and purges. Records are stored exactly as sent
// and served back byte for byte; the server reads only the members it
// needs to file them and refuses a record that names another owner,
// holder or item than its path.
#include <httplib.h>

#include "routes_common.h"
#include "util.h"

namespace vault::devserver {

namespace {

// The payload of a record body: the "payload" member of a signed record,
// or the record itself. Checks the type tag.
Json RecordPayload(const std::string& body, bool is_signed, const char* type) {
  // ParseObject turns the body into an object. For an unsigned record this parsed body is also the
  // payload. A signed record swaps in its "payload" member below.
  Json rec = ParseObject(body);
  Json payload = rec;
  if (is_signed) {
    auto p = rec.find("payload");
    auto s = rec.find("sig");
    // Only the presence and object shape of "sig" are checked here. Its contents are not read
    // anywhere in this file.
    if (p == rec.end() || !p->is_object() || s == rec.end() || !s->is_object()) {
      Fail(400, "invalid_record", "a signed record needs a \"payload\" object and a \"sig\" object");
    }
    payload = *p;
  }
  auto t = payload.find("type");
  // The tag must match exactly, so a "vault.grant.v1" record sent to the keyholder route gets 400
  // invalid_record and is never filed in the wrong table.
  if (t == payload.end() || !t->is_string() || t->get<std::string>() != type) {
    Fail(400, "invalid_record", std::string("the record's type must be \"") + type + "\"");
  }
  // Callers read the identifying members from this payload but always store c.req.body unchanged,
  // so the signed wrapper survives.
  return payload;
}

// The payload member `key` must be the string `want` (or, with
// `allow_empty`, the empty string).
void Expect(const Json& payload, const char* key, const std::string& want, bool allow_empty = false) {
  auto it = payload.find(key);
  // A missing or non-string member is a malformed record (invalid_record). A present value that
  // disagrees with the path is record_mismatch.
  if (it == payload.end() || !it->is_string()) {
    Fail(400, "invalid_record", std::string("the record has no \"") + key + "\"");
  }
  const std::string& got = it->get_ref<const std::string&>();
  // With allow_empty, an owner of "" passes for any path owner. In this file only AppendVersion
  // asks for that.
  if (got == want || (allow_empty && got.empty())) return;
  Fail(400, "record_mismatch",
       std::string("the record's ") + key + " " + Quote(got) + " does not match the path's " + Quote(want));
}

int64_t RequireInt(const Json& payload, const char* key, int64_t min) {
  auto it = payload.find(key);
  // Non-integer numbers such as 2.5 fail is_number_integer. With min 1, both 0 and -3 are refused.
  if (it == payload.end() || !it->is_number_integer() || it->get<int64_t>() < min) {
    Fail(400, "invalid_record", std::string("the record's \"") + key + "\" must be an integer of at least " +
                                    std::to_string(min));
  }
  return it->get<int64_t>();
}

// Sends the stored text as the body verbatim, so a GET returns exactly the bytes the PUT or POST
// stored.
void ReplyRaw(Call& c, const std::string& record) { c.Reply(200, record); }

// ---- keyholders ----

void PutKeyholder(Call& c) {
  const std::string& owner = c.args[0];
  const std::string& kh = c.args[1];
  // Keyholder records must be signed. Both the keyholder id and the owner in the payload must
  // match the path before anything is written.
  Json p = RecordPayload(c.req.body, true, "vault.keyholder.v1");
  Expect(p, "keyholderId", kh);
  Expect(p, "owner", owner);
  // This is an upsert keyed by (owner, keyholder_id). A repeated PUT replaces the record and its
  // timestamp in the existing row, so repeating the call is harmless.
  c.db().Query(
        "INSERT INTO keyholders(owner, keyholder_id, record, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(owner, keyholder_id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at")
      .Args(owner, kh, c.req.body, NowText())
      .Run();
  c.Audit(owner, "keyholder.put", kh);
  c.NoContent();
}

void GetKeyholder(Call& c) {
  auto q = c.db().Query("SELECT record FROM keyholders WHERE owner = ? AND keyholder_id = ?");
  q.Args(c.args[0], c.args[1]);
  // No row means the keyholder was never stored under this owner, reported as 404.
  if (!q.Step()) Fail(404, "unknown_keyholder", "no keyholder " + Quote(c.args[1]));
  ReplyRaw(c, q.Text(0));
}

void ListKeyholders(Call& c) {
  // An upsert updates the row in place, so a replaced keyholder keeps its n and its position in
  // this list.
  auto q = c.db().Query("SELECT record FROM keyholders WHERE owner = ? ORDER BY n");
  q.Args(c.args[0]);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(q.Text(0));
  // RawList embeds each stored record as-is instead of re-encoding it, so list entries match
  // single GETs byte for byte.
  c.Reply(200, JsonOut().RawList("keyholders", out).Done());
}

// ---- holder identities and keyring entries ----

void PutIdentity(Call& c) {
  const std::string& owner = c.args[0];
  const std::string& holder = c.args[1];
  // Identities and keyring entries are unsigned (false). The body itself must carry "type",
  // "holderId" and "owner" at its top level.
  Json p = RecordPayload(c.req.body, false, "vault.identity.v1");
  Expect(p, "holderId", holder);
  Expect(p, "owner", owner);
  c.db().Query(
        "INSERT INTO identities(owner, holder_id, record, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(owner, holder_id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at")
      .Args(owner, holder, c.req.body, NowText())
      .Run();
  c.Audit(owner, "identity.put", holder);
  c.NoContent();
}

void GetIdentity(Call& c) {
  auto q = c.db().Query("SELECT record FROM identities WHERE owner = ? AND holder_id = ?");
  q.Args(c.args[0], c.args[1]);
  if (!q.Step()) Fail(404, "unknown_identity", "no identity for holder " + Quote(c.args[1]));
  ReplyRaw(c, q.Text(0));
}

void PutKeyringEntry(Call& c) {
  const std::string& owner = c.args[0];
  const std::string& holder = c.args[1];
  const std::string& entry = c.args[2];
  // The record must name the same entry, holder and owner as the path. A mismatch in any one is
  // refused before writing.
  Json p = RecordPayload(c.req.body, false, "vault.keyring.v1");
  Expect(p, "entryId", entry);
  Expect(p, "holderId", holder);
  Expect(p, "owner", owner);
  // The key has three parts, so one holder can hold many entries and the same entry id can exist
  // under different holders.
  c.db().Query(
        "INSERT INTO keyring(owner, holder_id, entry_id, record, updated_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT(owner, holder_id, entry_id) DO UPDATE SET record = excluded.record, "
        "updated_at = excluded.updated_at")
      .Args(owner, holder, entry, c.req.body, NowText())
      .Run();
  // The audit target joins holder and entry, for example "h1/e2".
  c.Audit(owner, "keyring.put", holder + "/" + entry);
  c.NoContent();
}

void GetKeyringEntry(Call& c) {
  auto q = c.db().Query("SELECT record FROM keyring WHERE owner = ? AND holder_id = ? AND entry_id = ?");
  q.Args(c.args[0], c.args[1], c.args[2]);
  if (!q.Step()) Fail(404, "unknown_entry", "no keyring entry " + Quote(c.args[2]) + " for " + Quote(c.args[1]));
  ReplyRaw(c, q.Text(0));
}

// ---- grants ----

void PutGrant(Call& c) {
  const std::string& owner = c.args[0];
  // Grants are keyed by the loaded item.id, so the payload's itemId is compared with that id
  // rather than with the path segment text.
  ItemRow item = LoadItem(c, owner, c.args[1], c.args[2]);
  // Checked before the body is parsed, so an item it refuses is refused whatever the record
  // contains.
  RequireWritable(item);
  const std::string& kh = c.args[3];
  Json p = RecordPayload(c.req.body, true, "vault.grant.v1");
  Expect(p, "itemId", item.id);
  Expect(p, "keyholderId", kh);
  Expect(p, "owner", owner);
  // The grants table has no owner column. The owner is tied in only through the item lookup and
  // the "owner" check above.
  c.db().Query(
        "INSERT INTO grants(item_id, keyholder_id, record, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(item_id, keyholder_id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at")
      .Args(item.id, kh, c.req.body, NowText())
      .Run();
  c.Audit(owner, "grant.put", item.id, Json{{"keyholderId", kh}});
  c.NoContent();
}

void GetGrant(Call& c) {
  // Reads load the item but skip RequireWritable, so a grant stays readable on an item that
  // refuses writes.
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  auto q = c.db().Query("SELECT record FROM grants WHERE item_id = ? AND keyholder_id = ?");
  q.Args(item.id, c.args[3]);
  if (!q.Step()) Fail(404, "unknown_grant", "no grant for " + Quote(c.args[3]) + " on this item");
  ReplyRaw(c, q.Text(0));
}

void DeleteGrant(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  RequireWritable(item);
  c.db().Query("DELETE FROM grants WHERE item_id = ? AND keyholder_id = ?").Args(item.id, c.args[3]).Run();
  // Changes() counts the rows the DELETE just removed. Zero means no such grant existed, which
  // becomes a 404, and no audit entry is written.
  if (c.db().Changes() == 0) Fail(404, "unknown_grant", "no grant for " + Quote(c.args[3]) + " on this item");
  c.Audit(c.args[0], "grant.deleted", item.id, Json{{"keyholderId", c.args[3]}});
  c.NoContent();
}

// ---- manifests ----

void AppendManifest(Call& c) {
  const std::string& owner = c.args[0];
  ItemRow item = LoadItem(c, owner, c.args[1], c.args[2]);
  RequireWritable(item);
  Json p = RecordPayload(c.req.body, true, "vault.manifest.v1");
  Expect(p, "itemId", item.id);
  Expect(p, "owner", owner);
  // seq and generation must both be integers of at least 1 before the chain is consulted.
  int64_t seq = RequireInt(p, "seq", 1);
  int64_t generation = RequireInt(p, "generation", 1);
  int64_t next = 1;
  int64_t head_generation = 0;
  {
    // Only the head (highest seq) matters. With no rows, next stays 1 and head_generation stays 0,
    // so the first manifest must have seq 1.
    auto q = c.db().Query("SELECT seq, generation FROM manifests WHERE item_id = ? ORDER BY seq DESC LIMIT 1");
    q.Args(item.id);
    if (q.Step()) {
      next = q.Int(0) + 1;
      head_generation = q.Int(1);
    }
  }
  // The client must send exactly the next seq. For example, with seqs 1 to 3 stored, next is 4,
  // and sending 3 or 5 gets 409 seq_conflict.
  if (seq != next) {
    Fail(409, "seq_conflict",
         "the chain's next seq is " + std::to_string(next) + ", not " + std::to_string(seq));
  }
  // A generation may repeat or rise but never fall. With the head at generation 2, a manifest at 2
  // or 3 is accepted and one at 1 is refused.
  if (generation < head_generation) {
    Fail(409, "generation_rollback", "the item is at generation " + std::to_string(head_generation) +
                                         "; a manifest cannot go back to " + std::to_string(generation));
  }
  // next equals seq at this point, so the stored seq is the one the record itself names.
  c.db().Query("INSERT INTO manifests(item_id, seq, generation, record, stored_at) VALUES (?, ?, ?, ?, ?)")
      .Args(item.id, next, generation, c.req.body, NowText())
      .Run();
  c.Audit(owner, "manifest.appended", item.id, Json{{"seq", next}, {"generation", generation}});
  c.Reply(201, JsonOut().Int("seq", next).Done());
}

void ManifestChain(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  // Ordering by seq returns the chain oldest first, in the order it was appended.
  auto q = c.db().Query("SELECT record FROM manifests WHERE item_id = ? ORDER BY seq");
  q.Args(item.id);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(q.Text(0));
  c.Reply(200, JsonOut().RawList("manifest", out).Done());
}

// ---- versions ----

std::string VersionInfoJson(const Stmt& q) {
  // columns: id, bytes, stored_at, purge_id, purged_at
  JsonOut o;
  // "bytes" is the length of the whole stored body, including the signature wrapper.
  o.Str("versionId", q.Text(0)).Str("storedAt", q.Text(2)).Int("bytes", q.Int(1));
  // A non-null purge_id marks a purged version. The three purge fields appear only then.
  if (!q.IsNull(3)) o.Bool("purged", true).Str("purgeId", q.Text(3)).Str("purgedAt", q.Text(4));
  return o.Done();
}

void AppendVersion(Call& c) {
  const std::string& owner = c.args[0];
  ItemRow item = LoadItem(c, owner, c.args[1], c.args[2]);
  RequireWritable(item);
  Json p = RecordPayload(c.req.body, true, "vault.version.v1");
  Expect(p, "itemId", item.id);
  // Version payloads may leave "owner" empty. A non-empty owner must still match the path.
  Expect(p, "owner", owner, /*allow_empty=*/true);
  // The server picks the version id. The client cannot name it, and the reply is the only place it
  // is learned.
  std::string id = NewID("ver_");
  std::string now = NowText();
  int64_t bytes = static_cast<int64_t>(c.req.body.size());
  c.db().Query("INSERT INTO versions(id, item_id, record, bytes, stored_at) VALUES (?, ?, ?, ?, ?)")
      .Args(id, item.id, c.req.body, bytes, now)
      .Run();
  c.Audit(owner, "version.appended", item.id, Json{{"versionId", id}, {"bytes", bytes}});
  c.Reply(201, JsonOut().Str("versionId", id).Str("storedAt", now).Int("bytes", bytes).Done());
}

void ListVersions(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  // The record column is not selected, so listing never sends bodies. Purged versions still
  // appear, with their purge details.
  auto q = c.db().Query(
      "SELECT id, bytes, stored_at, purge_id, purged_at FROM versions WHERE item_id = ? ORDER BY n");
  q.Args(item.id);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(VersionInfoJson(q));
  c.Reply(200, JsonOut().RawList("versions", out).Done());
}

void GetVersion(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  auto q = c.db().Query("SELECT record, purge_id, purged_at FROM versions WHERE id = ? AND item_id = ?");
  q.Args(c.args[3], item.id);
  if (!q.Step()) Fail(404, "unknown_version", "no version " + Quote(c.args[3]) + " of this item");
  // A purged row still exists with its record nulled, so it answers 410 with the purge id and time
  // instead of 404.
  if (!q.IsNull(1)) {
    Fail(410, "purged", "version " + c.args[3] + " was purged at " + q.Text(2) + " (" + q.Text(1) + ")");
  }
  ReplyRaw(c, q.Text(0));
}

// ---- revocations and purges ----

void PutRevocation(Call& c) {
  const std::string& owner = c.args[0];
  ItemRow item = LoadItem(c, owner, c.args[1], c.args[2]);
  RequireWritable(item);
  const std::string& kh = c.args[3];
  Json p = RecordPayload(c.req.body, true, "vault.revocation.v1");
  Expect(p, "itemId", item.id);
  Expect(p, "keyholderId", kh);
  // Only itemId, keyholderId and a generation of at least 1 are read from the payload.
  int64_t generation = RequireInt(p, "generation", 1);
  {
    // Unlike grants, a revocation is not an upsert. A second one for the same keyholder and item
    // gets 409, and the first record stays.
    auto q = c.db().Query("SELECT 1 FROM revocations WHERE item_id = ? AND keyholder_id = ?");
    q.Args(item.id, kh);
    if (q.Step()) Fail(409, "already_revoked", Quote(kh) + " is already revoked from this item");
  }
  c.db().Query(
        "INSERT INTO revocations(item_id, keyholder_id, generation, record, stored_at) VALUES (?, ?, ?, ?, ?)")
      .Args(item.id, kh, generation, c.req.body, NowText())
      .Run();
  c.Audit(owner, "revocation.recorded", item.id, Json{{"keyholderId", kh}, {"generation", generation}});
  c.NoContent();
}

void PurgeVersions(Call& c) {
  const std::string& owner = c.args[0];
  ItemRow item = LoadItem(c, owner, c.args[1], c.args[2]);
  RequireWritable(item);
  Json p = RecordPayload(c.req.body, true, "vault.purge.v1");
  Expect(p, "itemId", item.id);
  auto ids = p.find("versionIds");
  // A missing, non-array or empty "versionIds" is refused outright.
  if (ids == p.end() || !ids->is_array() || ids->empty()) {
    Fail(400, "invalid_record", "the purge record must name at least one version in \"versionIds\"");
  }
  std::vector<std::string> wanted;
  for (const auto& v : *ids) {
    // Every element is checked before any lookup, so one non-string element fails the whole
    // request.
    if (!v.is_string()) Fail(400, "invalid_record", "\"versionIds\" must hold strings");
    wanted.push_back(v.get<std::string>());
  }
  std::vector<std::string> fresh;
  // Each named id must belong to this item. One unknown id stops the request with 404 before
  // anything is written.
  for (const auto& id : wanted) {
    auto q = c.db().Query("SELECT purge_id FROM versions WHERE id = ? AND item_id = ?");
    q.Args(id, item.id);
    if (!q.Step()) Fail(404, "unknown_version", "no version " + Quote(id) + " of this item");
    bool seen = false;
    // Duplicates and already purged versions are left out of fresh. For example, ["v1","v1","v2"]
    // with v2 already purged gives fresh = ["v1"].
    for (const auto& f : fresh) seen = seen || f == id;
    if (q.IsNull(0) && !seen) fresh.push_back(id);
  }
  // The purge record is stored even when fresh ends up empty, for example when every named version
  // was already purged.
  std::string purge_id = NewID("prg_");
  std::string now = NowText();
  c.db().Query("INSERT INTO purges(id, item_id, record, stored_at) VALUES (?, ?, ?, ?)")
      .Args(purge_id, item.id, c.req.body, now)
      .Run();
  for (const auto& id : fresh) {
    // Nulling the record is what makes GetVersion answer 410. The item match was already checked
    // in the loop above, so only id is filtered here.
    c.db().Query("UPDATE versions SET record = NULL, purge_id = ?, purged_at = ? WHERE id = ?")
        .Args(purge_id, now, id)
        .Run();
  }
  c.Audit(owner, "item.purged", item.id, Json{{"purgeId", purge_id}, {"versionIds", fresh}});
  // The reply lists only versions purged by this call, not every id the record named.
  c.Reply(200, JsonOut().StrList("purged", fresh).Done());
}

}  // namespace

// Handlers read c.args by placeholder position: [0] is owner, then keyholder or holder, or vault
// and item, then the last placeholder. Reordering placeholders in a pattern changes what each
// handler receives.
void AddRecordRoutes(Router& r) {
  const std::string o = "/api/owners/{owner}";
  r.Add("GET", o + "/keyholders", Access::kOwner, ListKeyholders);
  r.Add("PUT", o + "/keyholders/{keyholder}", Access::kOwner, PutKeyholder);
  r.Add("GET", o + "/keyholders/{keyholder}", Access::kOwner, GetKeyholder);
  r.Add("PUT", o + "/holders/{holder}/identity", Access::kOwner, PutIdentity);
  r.Add("GET", o + "/holders/{holder}/identity", Access::kOwner, GetIdentity);
  r.Add("PUT", o + "/holders/{holder}/keyring/{entry}", Access::kOwner, PutKeyringEntry);
  r.Add("GET", o + "/holders/{holder}/keyring/{entry}", Access::kOwner, GetKeyringEntry);
  const std::string p = o + "/vaults/{vault}/items/{item}";
  r.Add("PUT", p + "/grants/{keyholder}", Access::kOwner, PutGrant);
  r.Add("GET", p + "/grants/{keyholder}", Access::kOwner, GetGrant);
  r.Add("DELETE", p + "/grants/{keyholder}", Access::kOwner, DeleteGrant);
  r.Add("POST", p + "/manifest", Access::kOwner, AppendManifest);
  r.Add("GET", p + "/manifest/chain", Access::kOwner, ManifestChain);
  r.Add("POST", p + "/versions", Access::kOwner, AppendVersion);
  r.Add("GET", p + "/versions", Access::kOwner, ListVersions);
  r.Add("GET", p + "/versions/{version}", Access::kOwner, GetVersion);
  r.Add("PUT", p + "/revocations/{keyholder}", Access::kOwner, PutRevocation);
  r.Add("POST", p + "/purge", Access::kOwner, PurgeVersions);
}

}  // namespace vault::devserver
