// Health, namespaces, vaults and items.
#include <httplib.h>

#include "oidc.h"
#include "routes_common.h"
#include "signing/json_text.h"
#include "util.h"

namespace vault::devserver {

// Matches the vault id together with the owner, so a vault belonging to another namespace answers
// 404 exactly like a missing one.
void RequireVault(Call& c, const std::string& owner, const std::string& vault) {
  auto q = c.db().Query("SELECT 1 FROM vaults WHERE id = ? AND owner = ?");
  q.Args(vault, owner);
  if (!q.Step()) Fail(404, "unknown_vault", "no vault " + Quote(vault) + " in " + Quote(owner));
}

// The vault is checked first, so a missing vault reports unknown_vault rather than unknown_item.
// Deleted items are returned as well, and callers decide what to do with them.
ItemRow LoadItem(Call& c, const std::string& owner, const std::string& vault, const std::string& item) {
  RequireVault(c, owner, vault);
  auto q = c.db().Query(
      "SELECT id, vault_id, name, sealed, created_at, deleted_at FROM items "
      "WHERE id = ? AND vault_id = ? AND owner = ?");
  q.Args(item, vault, owner);
  if (!q.Step()) Fail(404, "unknown_item", "no item " + Quote(item) + " in vault " + Quote(vault));
  return ItemRow{q.Text(0), q.Text(1), q.Text(2), q.OptText(3), q.Text(4), q.OptText(5)};
}

void RequireWritable(const ItemRow& item) {
  if (item.deleted_at) {
    Fail(409, "item_deleted", "item " + item.id + " is deleted: restore it before writing to it");
  }
}

// Members come in this order: id, vaultId, name, sealed, createdAt, deletedAt. sealed is inserted
// as stored JSON text and left out when null or empty.
std::string ItemJson(const ItemRow& item) {
  JsonOut o;
  o.Str("id", item.id).Str("vaultId", item.vault_id).Str("name", item.name);
  if (item.sealed && !item.sealed->empty()) o.Raw("sealed", *item.sealed);
  o.Str("createdAt", item.created_at).OptStr("deletedAt", item.deleted_at);
  return o.Done();
}

namespace {

std::string VaultJson(const std::string& id, const std::string& name, const std::string& created) {
  return JsonOut().Str("id", id).Str("name", name).Str("createdAt", created).Done();
}

// issuer and cliClientId appear only when the server acts as an issuer.
void Health(Call& c) {
  JsonOut o;
  o.Str("status", "ok").Str("mode", c.srv.mode()).Str("server", "vault-devserver");
  if (c.srv.issuer()) {
    o.Str("issuer", c.srv.issuer()->url()).Str("cliClientId", c.opts().cli_client_id);
  }
  c.Reply(200, o.Done());
}

// With an issuer, the caller sees only the namespaces it is a member of. In open mode every
// namespace is listed.
void ListOwners(Call& c) {
  std::vector<std::string> owners;
  if (c.srv.issuer()) {
    auto q = c.db().Query("SELECT owner FROM members WHERE subject = ? ORDER BY owner");
    q.Args(c.who.subject);
    while (q.Step()) owners.push_back(q.Text(0));
  } else {
    auto q = c.db().Query("SELECT name FROM owners ORDER BY name");
    while (q.Step()) owners.push_back(q.Text(0));
  }
  c.Reply(200, JsonOut().StrList("owners", owners).Done());
}

// The checks run in this order: body parse, claims disabled (404), name rule (400), name taken
// (409). Only then is the owner row inserted.
void ClaimOwner(Call& c) {
  Json body = ParseObject(c.req.body);
  std::string owner = StrMember(body, "owner");
  if (c.opts().no_claims) {
    Fail(404, "claims_disabled", "this server does not create namespaces on request");
  }
  if (!ValidOwnerName(owner)) {
    Fail(400, "invalid_owner", "a namespace name is lower-case letters, digits and dashes, at most 63");
  }
  {
    auto q = c.db().Query("SELECT 1 FROM owners WHERE name = ?");
    q.Args(owner);
    if (q.Step()) Fail(409, "owner_exists", "the namespace " + Quote(owner) + " is taken");
  }
  std::string now = NowText();
  c.db().Query("INSERT INTO owners(name, created_at) VALUES (?, ?)").Args(owner, now).Run();
  // This membership row, written with the same timestamp, is what later lets the claimer through
  // member-only routes and lists the namespace for it.
  if (c.srv.issuer()) {
    c.db().Query("INSERT INTO members(owner, subject, added_at) VALUES (?, ?, ?)")
        .Args(owner, c.who.subject, now)
        .Run();
  }
  c.Audit(owner, "owner.claimed", owner);
  c.Reply(201, JsonOut().Str("owner", owner).Done());
}

void ListVaults(Call& c) {
  auto q = c.db().Query("SELECT id, name, created_at FROM vaults WHERE owner = ? ORDER BY n");
  q.Args(c.args[0]);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(VaultJson(q.Text(0), q.Text(1), q.Text(2)));
  c.Reply(200, JsonOut().RawList("vaults", out).Done());
}

void CreateVault(Call& c) {
  Json body = ParseObject(c.req.body);
  std::string name = StrMember(body, "name");
  if (!ValidName(name)) Fail(400, "invalid_name", "a vault name is 1 to 256 bytes of text without control characters");
  std::string id = NewID("vlt_");
  std::string now = NowText();
  c.db().Query("INSERT INTO vaults(id, owner, name, created_at) VALUES (?, ?, ?, ?)")
      .Args(id, c.args[0], name, now)
      .Run();
  c.Audit(c.args[0], "vault.created", id, Json{{"name", name}});
  c.Reply(201, VaultJson(id, name, now));
}

// Deleted items are left out here, though GetItem still returns them.
void ListItems(Call& c) {
  RequireVault(c, c.args[0], c.args[1]);
  auto q = c.db().Query(
      "SELECT id, vault_id, name, sealed, created_at, deleted_at FROM items "
      "WHERE vault_id = ? AND owner = ? AND deleted_at IS NULL ORDER BY n");
  q.Args(c.args[1], c.args[0]);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(ItemJson({q.Text(0), q.Text(1), q.Text(2), q.OptText(3), q.Text(4), q.OptText(5)}));
  c.Reply(200, JsonOut().RawList("items", out).Done());
}

void CreateItem(Call& c) {
  const std::string& owner = c.args[0];
  RequireVault(c, owner, c.args[1]);
  Json body = ParseObject(c.req.body);
  std::string name = StrMember(body, "name");
  if (!ValidName(name)) Fail(400, "invalid_name", "an item name is 1 to 256 bytes of text without control characters");
  // The sealed metadata is stored as the client sent it, byte for byte.
  std::optional<std::string> sealed;
  // The raw body is parsed again to find the byte range of the "sealed" value, so the stored text
  // is exactly what was sent. Re-serialising the parsed Json could change its text.
  if (auto it = body.find("sealed"); it != body.end() && !it->is_null()) {
    auto text = signing::ParseJsonText(c.req.body);
    const signing::JsonValue* v = text.ok() ? text->Find("sealed") : nullptr;
    // v is null when the second parse fails or finds no "sealed" member.
    if (v == nullptr) Fail(400, "invalid_json", "the request body is not a JSON object");
    sealed = c.req.body.substr(v->begin, v->end - v->begin);
  }
  ItemRow row{NewID("itm_"), c.args[1], name, sealed, NowText(), std::nullopt};
  c.db().Query("INSERT INTO items(id, owner, vault_id, name, sealed, created_at) VALUES (?, ?, ?, ?, ?, ?)")
      .Args(row.id, owner, row.vault_id, row.name, row.sealed, row.created_at)
      .Run();
  c.Audit(owner, "item.created", row.id, Json{{"vaultId", row.vault_id}, {"name", name}});
  c.Reply(201, ItemJson(row));
}

void GetItem(Call& c) { c.Reply(200, ItemJson(LoadItem(c, c.args[0], c.args[1], c.args[2]))); }

// The whole body becomes the sealed text. ParseBody only rejects a body that is not JSON, and its
// result is discarded. The audit entry records the body's byte count.
void PutItemSealed(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  RequireWritable(item);
  ParseBody(c.req.body);
  c.db().Query("UPDATE items SET sealed = ? WHERE id = ?").Args(c.req.body, item.id).Run();
  c.Audit(c.args[0], "item.sealed", item.id, Json{{"bytes", static_cast<int64_t>(c.req.body.size())}});
  c.NoContent();
}

// Deletion only marks the row. Deleting an already deleted item returns it unchanged and writes no
// second audit entry.
void DeleteItem(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  if (!item.deleted_at) {
    item.deleted_at = NowText();
    c.db().Query("UPDATE items SET deleted_at = ? WHERE id = ?").Args(item.deleted_at, item.id).Run();
    c.Audit(c.args[0], "item.deleted", item.id);
  }
  c.Reply(200, ItemJson(item));
}

// Restoring an item that is not deleted is a no-op that writes no audit entry.
void RestoreItem(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  if (item.deleted_at) {
    item.deleted_at.reset();
    c.db().Query("UPDATE items SET deleted_at = NULL WHERE id = ?").Args(item.id).Run();
    c.Audit(c.args[0], "item.restored", item.id);
  }
  c.Reply(200, ItemJson(item));
}

// Takes the generation from the manifest with the highest seq, or 0 when there is none. Every
// revocation of the item is counted, and rotation is required when any revocation is at or above
// that generation. With generation 3 and revocations at 2 and 3, the result is revocations 2 and
// rotationRequired true; a revocation at 2 alone gives false. COALESCE turns SUM over no rows into
// 0.
void ItemState(Call& c) {
  ItemRow item = LoadItem(c, c.args[0], c.args[1], c.args[2]);
  int64_t generation = 0;
  {
    auto q = c.db().Query("SELECT generation FROM manifests WHERE item_id = ? ORDER BY seq DESC LIMIT 1");
    q.Args(item.id);
    if (q.Step()) generation = q.Int(0);
  }
  int64_t revocations = 0;
  bool rotation = false;
  {
    auto q = c.db().Query(
        "SELECT COUNT(*), COALESCE(SUM(generation >= ?), 0) FROM revocations WHERE item_id = ?");
    q.Args(generation, item.id);
    if (q.Step()) {
      revocations = q.Int(0);
      rotation = q.Int(1) > 0;
    }
  }
  c.Reply(200, JsonOut()
                   .Int("generation", generation)
                   .Int("revocations", revocations)
                   .Bool("rotationRequired", rotation)
                   .Done());
}

}  // namespace

// Health is public and marked self_locking. Listing and claiming need only a signed-in caller.
// Every route under a namespace needs kOwner, which is where a non-member gets 403.
void AddOwnerRoutes(Router& r) {
  r.Add("GET", "/api/health", Access::kPublic, Health).self_locking = true;
  r.Add("GET", "/api/owners", Access::kSignedIn, ListOwners);
  r.Add("POST", "/api/owners", Access::kSignedIn, ClaimOwner);
  const std::string o = "/api/owners/{owner}";
  r.Add("GET", o + "/vaults", Access::kOwner, ListVaults);
  r.Add("POST", o + "/vaults", Access::kOwner, CreateVault);
  const std::string v = o + "/vaults/{vault}";
  r.Add("GET", v + "/items", Access::kOwner, ListItems);
  r.Add("POST", v + "/items", Access::kOwner, CreateItem);
  const std::string i = v + "/items/{item}";
  r.Add("GET", i, Access::kOwner, GetItem);
  r.Add("DELETE", i, Access::kOwner, DeleteItem);
  r.Add("PUT", i + "/sealed", Access::kOwner, PutItemSealed);
  r.Add("POST", i + "/restore", Access::kOwner, RestoreItem);
  r.Add("GET", i + "/state", Access::kOwner, ItemState);
}

}  // namespace vault::devserver
