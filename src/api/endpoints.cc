// The endpoint methods of Client: build the path, encode the body, run the
// request routine and decode the answer. No policy lives here.
#include <utility>

#include "api/client.h"
#include "api/codec.h"

namespace vault::api {

namespace {

// Passed as the body argument when a request carries no body.
const std::nullopt_t kNoBody = std::nullopt;

// Every caller-supplied name is escaped through EscapePathSegment before it becomes one path
// segment.
std::string Seg(const std::string& s) { return EscapePathSegment(s); }

// For example, owner "o1" gives /api/owners/o1.
std::string OwnerPath(const std::string& owner) { return "/api/owners/" + Seg(owner); }

std::string ItemPath(const std::string& owner, const std::string& vault, const std::string& item) {
  // For example, ("o1","v1","i1") gives /api/owners/o1/vaults/v1/items/i1.
  return OwnerPath(owner) + "/vaults/" + Seg(vault) + "/items/" + Seg(item);
}

// Decodes a whole answer as T.
template <class T>
base::Result<T> Decode(const base::Result<std::string>& body) {
  // A transport or HTTP error from the request passes through unchanged, before any parsing.
  if (!body.ok()) return body.err();
  // out is value-initialised, so members the answer leaves out stay zero or empty. A body of null
  // yields this default T with no error.
  T out{};
  if (base::Error e = DecodeObject(*body, TypeName(&out), [&](Decoder& d) { Fields(d, out); })) {
    return e;
  }
  return out;
}

// Decodes the list under `key` of an answer.
template <class T>
base::Result<std::vector<T>> DecodeList(const base::Result<std::string>& body, const char* key) {
  if (!body.ok()) return body.err();
  std::vector<T> out;
  // The answer is expected in the form {"<key>":[...]}. key also names the type in error messages.
  // A missing key or a null value yields an empty vector.
  if (base::Error e = DecodeObject(*body, key, [&](Decoder& d) { d.List(key, out); })) return e;
  return out;
}

// Decodes the object under `key` of an answer.
template <class T>
base::Result<T> DecodeMember(const base::Result<std::string>& body, const char* key) {
  if (!body.ok()) return body.err();
  T out{};
  // For answers in the form {"<key>":{...}}. A missing or null member yields a default T.
  if (base::Error e = DecodeObject(*body, key, [&](Decoder& d) { d.Struct(key, out); })) return e;
  return out;
}

base::Result<std::vector<RawJSON>> DecodeRawList(const base::Result<std::string>& body,
                                                 const char* key) {
  if (!body.ok()) return body.err();
  std::vector<RawJSON> out;
  // Each element keeps its original bytes, as cut from the body text.
  if (base::Error e = DecodeObject(*body, key, [&](Decoder& d) { d.RawList(key, out); })) return e;
  return out;
}

base::Result<std::vector<std::string>> DecodeStrings(const base::Result<std::string>& body,
                                                     const char* key) {
  if (!body.ok()) return body.err();
  std::vector<std::string> out;
  // Null elements become empty strings. Other non-string elements are reported.
  if (base::Error e = DecodeObject(*body, key, [&](Decoder& d) { d.Strs(key, out); })) return e;
  return out;
}

template <class T>
base::Result<std::string> Encode(const T& v) {
  // This is the top-level form of Encoder::Nested. It fails only if a raw member holds invalid
  // JSON.
  Encoder e(TypeName(&v));
  Fields(e, const_cast<T&>(v));  // the encoder only reads
  return e.Finish();
}

}  // namespace

// Vaults and items.

base::Result<std::vector<Vault>> Client::ListVaults(const base::Context& ctx,
                                                    const std::string& owner) const {
  // GET <owner>/vaults. The answer lists the vaults under "vaults".
  return DecodeList<Vault>(doWithHeaders(ctx, "GET", OwnerPath(owner) + "/vaults", {}, kNoBody),
                           "vaults");
}

base::Result<Vault> Client::CreateVault(const base::Context& ctx, const std::string& owner,
                                        const std::string& name) const {
  // The body is {"name":...}. An empty name is still sent as "" because this call uses kKeep.
  Encoder e("new vault");
  e.Str("name", name);
  auto body = e.Finish();
  if (!body.ok()) return body.err();
  return Decode<Vault>(doWithHeaders(ctx, "POST", OwnerPath(owner) + "/vaults", {}, *body));
}

base::Result<std::vector<Item>> Client::ListItems(const base::Context& ctx,
                                                  const std::string& owner,
                                                  const std::string& vault) const {
  return DecodeList<Item>(
      doWithHeaders(ctx, "GET", OwnerPath(owner) + "/vaults/" + Seg(vault) + "/items", {}, kNoBody),
      "items");
}

base::Result<Item> Client::CreateItem(const base::Context& ctx, const std::string& owner,
                                      const std::string& vault, const std::string& name,
                                      const RawJSON& sealed) const {
  Encoder e("new item");
  e.Str("name", name);
  // An empty sealed value is left out of the body. Invalid sealed JSON fails at Finish, before any
  // request is made.
  e.Raw("sealed", sealed, kOmit);
  auto body = e.Finish();
  if (!body.ok()) return body.err();
  return Decode<Item>(
      doWithHeaders(ctx, "POST", OwnerPath(owner) + "/vaults/" + Seg(vault) + "/items", {}, *body));
}

base::Result<Item> Client::GetItem(const base::Context& ctx, const std::string& owner,
                                   const std::string& vault, const std::string& item) const {
  // The item is decoded from the whole answer, not from a wrapping member.
  return Decode<Item>(doWithHeaders(ctx, "GET", ItemPath(owner, vault, item), {}, kNoBody));
}

base::Error Client::PutItemSealed(const base::Context& ctx, const std::string& owner,
                                  const std::string& vault, const std::string& item,
                                  const std::string& body) const {
  // The caller's body is sent as is, without re-encoding. The answer body is dropped and only its
  // error is returned.
  return doWithHeaders(ctx, "PUT", ItemPath(owner, vault, item) + "/sealed", {}, body).err();
}

base::Result<Item> Client::DeleteItem(const base::Context& ctx, const std::string& owner,
                                      const std::string& vault, const std::string& item) const {
  // The answer is decoded as the Item, so the caller sees its state after the delete.
  return Decode<Item>(doWithHeaders(ctx, "DELETE", ItemPath(owner, vault, item), {}, kNoBody));
}

base::Result<Item> Client::RestoreItem(const base::Context& ctx, const std::string& owner,
                                       const std::string& vault, const std::string& item) const {
  // POST with no body. The answer is decoded as the restored Item.
  return Decode<Item>(
      doWithHeaders(ctx, "POST", ItemPath(owner, vault, item) + "/restore", {}, kNoBody));
}

base::Result<api::ItemState> Client::ItemState(const base::Context& ctx, const std::string& owner,
                                               const std::string& vault,
                                               const std::string& item) const {
  // Inside Client the name ItemState means this method, so the type has to be written
  // api::ItemState.
  return Decode<api::ItemState>(
      doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/state", {}, kNoBody));
}

// Keyholders, holder identities and keyrings.

base::Error Client::PutKeyholder(const base::Context& ctx, const std::string& owner,
                                 const std::string& keyholder, const std::string& record) const {
  // The record is sent exactly as given, and only the error is kept.
  return doWithHeaders(ctx, "PUT", OwnerPath(owner) + "/keyholders/" + Seg(keyholder), {}, record)
      .err();
}

base::Result<std::string> Client::GetKeyholder(const base::Context& ctx, const std::string& owner,
                                               const std::string& keyholder) const {
  // Returns the raw answer text, not decoded, for the caller to parse.
  return doWithHeaders(ctx, "GET", OwnerPath(owner) + "/keyholders/" + Seg(keyholder), {}, kNoBody);
}

base::Result<std::vector<RawJSON>> Client::ListKeyholders(const base::Context& ctx,
                                                          const std::string& owner) const {
  // Each keyholder is kept byte for byte from the "keyholders" array.
  return DecodeRawList(doWithHeaders(ctx, "GET", OwnerPath(owner) + "/keyholders", {}, kNoBody),
                       "keyholders");
}

base::Error Client::PutKeyringEntry(const base::Context& ctx, const std::string& owner,
                                    const std::string& holder, const std::string& entry,
                                    const std::string& record) const {
  // The path is <owner>/holders/<holder>/keyring/<entry>, with both names escaped.
  return doWithHeaders(ctx, "PUT",
                       OwnerPath(owner) + "/holders/" + Seg(holder) + "/keyring/" + Seg(entry), {},
                       record)
      .err();
}

base::Result<std::string> Client::GetKeyringEntry(const base::Context& ctx,
                                                  const std::string& owner,
                                                  const std::string& holder,
                                                  const std::string& entry) const {
  // Returns the stored entry as raw answer text.
  return doWithHeaders(ctx, "GET",
                       OwnerPath(owner) + "/holders/" + Seg(holder) + "/keyring/" + Seg(entry), {},
                       kNoBody);
}

base::Error Client::PutIdentity(const base::Context& ctx, const std::string& owner,
                                const std::string& holder, const std::string& record) const {
  // The holder identity is stored at <owner>/holders/<holder>/identity, sent as given.
  return doWithHeaders(ctx, "PUT", OwnerPath(owner) + "/holders/" + Seg(holder) + "/identity", {},
                       record)
      .err();
}

base::Result<std::string> Client::GetIdentity(const base::Context& ctx, const std::string& owner,
                                              const std::string& holder) const {
  // Returns the raw identity text without decoding it.
  return doWithHeaders(ctx, "GET", OwnerPath(owner) + "/holders/" + Seg(holder) + "/identity", {},
                       kNoBody);
}

// Grants, manifests, versions, revocations and purges.

base::Error Client::PutGrant(const base::Context& ctx, const std::string& owner,
                             const std::string& vault, const std::string& item,
                             const std::string& keyholder, const std::string& record) const {
  // One grant record per keyholder, under the item's grants path.
  return doWithHeaders(ctx, "PUT", ItemPath(owner, vault, item) + "/grants/" + Seg(keyholder), {},
                       record)
      .err();
}

base::Result<std::string> Client::GetGrant(const base::Context& ctx, const std::string& owner,
                                           const std::string& vault, const std::string& item,
                                           const std::string& keyholder) const {
  // Returns the raw grant text.
  return doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/grants/" + Seg(keyholder), {},
                       kNoBody);
}

base::Error Client::DeleteGrant(const base::Context& ctx, const std::string& owner,
                                const std::string& vault, const std::string& item,
                                const std::string& keyholder) const {
  // DELETE with no body. Only the error is kept.
  return doWithHeaders(ctx, "DELETE", ItemPath(owner, vault, item) + "/grants/" + Seg(keyholder),
                       {}, kNoBody)
      .err();
}

base::Result<int64_t> Client::AppendManifest(const base::Context& ctx, const std::string& owner,
                                             const std::string& vault, const std::string& item,
                                             const std::string& record) const {
  // The record is sent verbatim. The answer is expected to be {"seq":n}.
  auto body = doWithHeaders(ctx, "POST", ItemPath(owner, vault, item) + "/manifest", {}, record);
  if (!body.ok()) return body.err();
  // seq stays 0 if the answer has no "seq" member.
  int64_t seq = 0;
  if (base::Error e =
          DecodeObject(*body, "manifest answer", [&](Decoder& d) { d.Int("seq", seq); })) {
    return e;
  }
  return seq;
}

base::Result<std::vector<RawJSON>> Client::ManifestChain(const base::Context& ctx,
                                                         const std::string& owner,
                                                         const std::string& vault,
                                                         const std::string& item) const {
  // The chain comes back as raw records under "manifest", each with its original bytes.
  return DecodeRawList(
      doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/manifest/chain", {}, kNoBody),
      "manifest");
}

base::Result<VersionInfo> Client::AppendVersion(const base::Context& ctx, const std::string& owner,
                                                const std::string& vault, const std::string& item,
                                                const std::string& record) const {
  // The answer is decoded as the VersionInfo of the version just stored.
  return Decode<VersionInfo>(
      doWithHeaders(ctx, "POST", ItemPath(owner, vault, item) + "/versions", {}, record));
}

base::Result<std::vector<VersionInfo>> Client::ListVersions(const base::Context& ctx,
                                                            const std::string& owner,
                                                            const std::string& vault,
                                                            const std::string& item) const {
  // Versions are listed under "versions" in the answer.
  return DecodeList<VersionInfo>(
      doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/versions", {}, kNoBody),
      "versions");
}

base::Result<std::string> Client::GetVersion(const base::Context& ctx, const std::string& owner,
                                             const std::string& vault, const std::string& item,
                                             const std::string& version) const {
  // Returns the raw version text, undecoded.
  return doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/versions/" + Seg(version), {},
                       kNoBody);
}

base::Error Client::PutRevocation(const base::Context& ctx, const std::string& owner,
                                  const std::string& vault, const std::string& item,
                                  const std::string& keyholder, const std::string& record) const {
  // One revocation per keyholder, sent verbatim. Only the error is kept.
  return doWithHeaders(ctx, "PUT", ItemPath(owner, vault, item) + "/revocations/" + Seg(keyholder),
                       {}, record)
      .err();
}

base::Result<std::vector<std::string>> Client::PurgeVersions(const base::Context& ctx,
                                                             const std::string& owner,
                                                             const std::string& vault,
                                                             const std::string& item,
                                                             const std::string& record) const {
  // The answer lists the purged ids as strings under "purged".
  return DecodeStrings(
      doWithHeaders(ctx, "POST", ItemPath(owner, vault, item) + "/purge", {}, record), "purged");
}

// Invites.

base::Result<Invite> Client::PutInvite(const base::Context& ctx, const std::string& owner,
                                       const std::string& vault, const std::string& item,
                                       const std::string& invite, const NewInvite& ni) const {
  // An empty title or prompt is still sent as "", because NewInvite's list uses kKeep. An empty
  // schema is sent as null.
  auto body = Encode(ni);
  if (!body.ok()) return body.err();
  // The invite id picks the path, so the same id with PUT addresses the same invite.
  return Decode<Invite>(doWithHeaders(
      ctx, "PUT", ItemPath(owner, vault, item) + "/invites/" + Seg(invite), {}, *body));
}

base::Result<std::vector<Invite>> Client::ListInvites(const base::Context& ctx,
                                                      const std::string& owner,
                                                      const std::string& vault,
                                                      const std::string& item) const {
  // Invites are listed under "invites".
  return DecodeList<Invite>(
      doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/invites", {}, kNoBody), "invites");
}

base::Result<Invite> Client::RevokeInvite(const base::Context& ctx, const std::string& owner,
                                          const std::string& vault, const std::string& item,
                                          const std::string& invite) const {
  // POST with no body. The answer is decoded as the updated Invite.
  return Decode<Invite>(doWithHeaders(
      ctx, "POST", ItemPath(owner, vault, item) + "/invites/" + Seg(invite) + "/revoke", {},
      kNoBody));
}

base::Result<api::InviteChallenge> Client::InviteChallenge(const base::Context& ctx,
                                                           const std::string& invite) const {
  // This path sits under /api/invites and not under an owner. Only the invite id is needed.
  return Decode<api::InviteChallenge>(
      doWithHeaders(ctx, "GET", "/api/invites/" + Seg(invite), {}, kNoBody));
}

base::Result<InviteOpened> Client::InviteOpen(const base::Context& ctx, const std::string& invite,
                                              const std::string& nonce,
                                              const std::string& sig) const {
  // The body is {"nonce":...,"sig":...}. Both are sent even when empty.
  Encoder e("invite open");
  e.Str("nonce", nonce);
  e.Str("sig", sig);
  auto body = e.Finish();
  if (!body.ok()) return body.err();
  return Decode<InviteOpened>(
      doWithHeaders(ctx, "POST", "/api/invites/" + Seg(invite) + "/open", {}, *body));
}

base::Result<InviteSubmitted> Client::InviteSubmit(const base::Context& ctx,
                                                   const std::string& invite,
                                                   const std::string& ticket,
                                                   const std::string& idempotencyKey,
                                                   const RawJSON& version) const {
  // The ticket is always sent. An empty version is sent as null, and a version that is not valid
  // JSON fails here before the request.
  Encoder e("invite submission");
  e.Str("ticket", ticket);
  e.Raw("version", version);
  auto body = e.Finish();
  if (!body.ok()) return body.err();
  // The caller's key is sent in an Idempotency-Key header, next to the default headers.
  return Decode<InviteSubmitted>(doWithHeaders(ctx, "POST",
                                               "/api/invites/" + Seg(invite) + "/submit",
                                               {{"Idempotency-Key", idempotencyKey}}, *body));
}

// Agents, policies and access.

base::Result<AgentEnrollment> Client::CreateAgent(const base::Context& ctx,
                                                  const std::string& owner, const std::string& name,
                                                  const std::string& kind,
                                                  const std::string& hostLabel,
                                                  const std::string& subject) const {
  // Aggregate initialisation fills NewAgent's members in declaration order, so these arguments
  // must follow that order. An empty kind, hostLabel or subject is left out of the body.
  NewAgent na{name, kind, hostLabel, subject};
  auto body = Encode(na);
  if (!body.ok()) return body.err();
  // The answer is decoded as an AgentEnrollment, with the agent under "agent" and the token under
  // "enrollmentToken".
  return Decode<AgentEnrollment>(
      doWithHeaders(ctx, "POST", OwnerPath(owner) + "/agents", {}, *body));
}

base::Result<std::vector<Agent>> Client::ListAgents(const base::Context& ctx,
                                                    const std::string& owner) const {
  // Agents are listed under "agents".
  return DecodeList<Agent>(doWithHeaders(ctx, "GET", OwnerPath(owner) + "/agents", {}, kNoBody),
                           "agents");
}

base::Result<Agent> Client::GetAgent(const base::Context& ctx, const std::string& owner,
                                     const std::string& agent) const {
  // The answer wraps the agent as {"agent":{...}}.
  return DecodeMember<Agent>(
      doWithHeaders(ctx, "GET", OwnerPath(owner) + "/agents/" + Seg(agent), {}, kNoBody), "agent");
}

base::Result<Agent> Client::ActivateAgent(const base::Context& ctx, const std::string& owner,
                                          const std::string& agent) const {
  // POST with no body. The updated agent comes back under "agent".
  return DecodeMember<Agent>(
      doWithHeaders(ctx, "POST", OwnerPath(owner) + "/agents/" + Seg(agent) + "/activate", {},
                    kNoBody),
      "agent");
}

base::Result<Agent> Client::RevokeAgent(const base::Context& ctx, const std::string& owner,
                                        const std::string& agent, const std::string& note) const {
  // The body is {"note":...}. It is sent even when the note is empty.
  Encoder e("agent revocation");
  e.Str("note", note);
  auto body = e.Finish();
  if (!body.ok()) return body.err();
  return DecodeMember<Agent>(
      doWithHeaders(ctx, "POST", OwnerPath(owner) + "/agents/" + Seg(agent) + "/revoke", {}, *body),
      "agent");
}

base::Result<std::vector<Grant>> Client::AgentGrants(const base::Context& ctx,
                                                     const std::string& owner,
                                                     const std::string& agent) const {
  // The agent's grants are listed under "grants".
  return DecodeList<Grant>(
      doWithHeaders(ctx, "GET", OwnerPath(owner) + "/agents/" + Seg(agent) + "/grants", {},
                    kNoBody),
      "grants");
}

base::Result<AgentClaimed> Client::ClaimAgent(
    const base::Context& ctx, const std::string& enrollmentToken, const std::string& encPublicKey,
    const std::string& sigPublicKey, const std::string& hostFingerprint,
    const std::string& hostLabel, const std::string& protection, const std::string& proof) {
  // Fields marked kOmit in AgentClaim are left out of the body when empty. Encoding happens before
  // Token is touched, so an encode failure leaves Token as it was.
  AgentClaim claim{encPublicKey, sigPublicKey, hostFingerprint, hostLabel, protection, proof};
  auto body = Encode(claim);
  if (!body.ok()) return body.err();
  // The enrolment token stands in for the client's own for this request.
  struct Restore {
    // slot refers to the Token member and saved holds its earlier value. The destructor puts that
    // value back when the function returns.
    std::string& slot;
    std::string saved;
    ~Restore() { slot = std::move(saved); }
  } restore{Token, std::exchange(Token, enrollmentToken)};
  // The request and its decoding finish before restore's destructor runs, so the enrolment token
  // is in Token for exactly this call.
  return Decode<AgentClaimed>(doWithHeaders(ctx, "POST", "/api/agents/claim", {}, *body));
}

base::Result<AccessPolicy> Client::PutAccessPolicy(
    const base::Context& ctx, const std::string& owner, const std::string& vault,
    const std::string& item, const std::string& agent, const NewAccessPolicy& policy) const {
  auto body = Encode(policy);
  if (!body.ok()) return body.err();
  // The stored policy comes back under "policy".
  return DecodeMember<AccessPolicy>(
      doWithHeaders(ctx, "PUT", ItemPath(owner, vault, item) + "/policies/" + Seg(agent), {},
                    *body),
      "policy");
}

base::Result<std::vector<AccessPolicy>> Client::ListAccessPolicies(const base::Context& ctx,
                                                                   const std::string& owner,
                                                                   const std::string& vault,
                                                                   const std::string& item) const {
  return DecodeList<AccessPolicy>(
      doWithHeaders(ctx, "GET", ItemPath(owner, vault, item) + "/policies", {}, kNoBody),
      "policies");
}

base::Result<AccessPolicy> Client::RevokeAccessPolicy(
    const base::Context& ctx, const std::string& owner, const std::string& vault,
    const std::string& item, const std::string& agent, const std::string& note) const {
  std::string path = ItemPath(owner, vault, item) + "/policies/" + Seg(agent);
  // The note goes as an escaped query parameter, and only when it is non-empty. An empty note
  // gives a bare path.
  if (!note.empty()) path += "?note=" + EscapeQueryComponent(note);
  return DecodeMember<AccessPolicy>(doWithHeaders(ctx, "DELETE", path, {}, kNoBody), "policy");
}

base::Result<AccessResult> Client::Access(const base::Context& ctx, const std::string& owner,
                                          const std::string& vault, const std::string& item,
                                          const std::string& body, const std::string& proof) const {
  // The request body is sent verbatim, and the proof travels in the X-Vault-Agent-Proof header.
  auto res =
      Decode<AccessResult>(doWithHeaders(ctx, "POST", ItemPath(owner, vault, item) + "/access",
                                         {{"X-Vault-Agent-Proof", proof}}, body));
  // An answer with no shareB but a requestId is marked pending even when "Pending" is missing. So
  // {"requestId":"r1"} gives Pending true.
  if (res.ok() && res->ShareB.empty() && !res->RequestID.empty()) res->Pending = true;
  return res;
}

// Webhooks.

base::Result<std::vector<Webhook>> Client::ListWebhooks(const base::Context& ctx,
                                                        const std::string& owner) const {
  // Webhooks are listed under "webhooks".
  return DecodeList<Webhook>(doWithHeaders(ctx, "GET", OwnerPath(owner) + "/webhooks", {}, kNoBody),
                             "webhooks");
}

base::Result<Webhook> Client::CreateWebhook(const base::Context& ctx, const std::string& owner,
                                            const std::string& url, const std::string& label,
                                            const std::vector<std::string>& events) const {
  // An empty label or an empty events list is left out of the body. The url is always sent.
  NewWebhook nw{url, label, events};
  auto body = Encode(nw);
  if (!body.ok()) return body.err();
  return Decode<Webhook>(doWithHeaders(ctx, "POST", OwnerPath(owner) + "/webhooks", {}, *body));
}

base::Error Client::DeleteWebhook(const base::Context& ctx, const std::string& owner,
                                  const std::string& hook) const {
  return doWithHeaders(ctx, "DELETE", OwnerPath(owner) + "/webhooks/" + Seg(hook), {}, kNoBody)
      .err();
}

base::Result<std::string> Client::TestWebhook(const base::Context& ctx, const std::string& owner,
                                              const std::string& hook) const {
  // POST with no body. The answer is expected to be {"result":...}.
  auto body = doWithHeaders(ctx, "POST", OwnerPath(owner) + "/webhooks/" + Seg(hook) + "/test", {},
                            kNoBody);
  if (!body.ok()) return body.err();
  // Stays empty when the answer has no "result" member.
  std::string result;
  if (base::Error e = DecodeObject(*body, "webhook test answer",
                                   [&](Decoder& d) { d.Str("result", result); })) {
    return e;
  }
  return result;
}

base::Result<Webhook> Client::EnableWebhook(const base::Context& ctx, const std::string& owner,
                                            const std::string& hook) const {
  // POST with no body. The answer is decoded as the whole Webhook.
  return Decode<Webhook>(doWithHeaders(
      ctx, "POST", OwnerPath(owner) + "/webhooks/" + Seg(hook) + "/enable", {}, kNoBody));
}

base::Result<std::vector<Delivery>> Client::ListDeliveries(const base::Context& ctx,
                                                           const std::string& owner,
                                                           const std::string& hook,
                                                           int64_t limit) const {
  std::string path = OwnerPath(owner) + "/webhooks/" + Seg(hook) + "/deliveries";
  // A limit below 1 adds no query, so the server's own default applies. A limit of 5 gives
  // ?limit=5.
  if (limit >= 1) path += "?limit=" + std::to_string(limit);
  return DecodeList<Delivery>(doWithHeaders(ctx, "GET", path, {}, kNoBody), "deliveries");
}

// Audit log.

base::Result<api::AuditHead> Client::AuditHead(const base::Context& ctx,
                                               const std::string& owner) const {
  // Inside Client the name AuditHead means this method, so the type is written api::AuditHead.
  return Decode<api::AuditHead>(
      doWithHeaders(ctx, "GET", OwnerPath(owner) + "/audit/head", {}, kNoBody));
}

base::Result<std::vector<AuditEntry>> Client::ReadAuditFrom(const base::Context& ctx,
                                                            const std::string& owner, uint64_t from,
                                                            int64_t limit) const {
  std::string query;
  // from=0 and limit<=0 are both left out. from=5 with limit=0 gives ?from=5, from=0 with limit=10
  // gives ?limit=10, and both set give ?from=5&limit=10.
  if (from != 0) query += "from=" + std::to_string(from);
  if (limit > 0)
    query += (query.empty() ? "" : "&") + std::string("limit=") + std::to_string(limit);
  std::string path = OwnerPath(owner) + "/audit";
  if (!query.empty()) path += "?" + query;
  // Entries are listed under "entries". Each entry's data stays a JSON object.
  return DecodeList<AuditEntry>(doWithHeaders(ctx, "GET", path, {}, kNoBody), "entries");
}

base::Result<AuditVerification> Client::VerifyAudit(const base::Context& ctx,
                                                    const std::string& owner) const {
  // The verification result is decoded from the whole answer.
  return Decode<AuditVerification>(
      doWithHeaders(ctx, "GET", OwnerPath(owner) + "/audit/verify", {}, kNoBody));
}

base::Result<api::AuditHead> Client::ExportAuditHead(const base::Context& ctx,
                                                     const std::string& owner) const {
  // POST with no body. The answer is decoded as an api::AuditHead.
  return Decode<api::AuditHead>(
      doWithHeaders(ctx, "POST", OwnerPath(owner) + "/audit/export", {}, kNoBody));
}

}  // namespace vault::api
