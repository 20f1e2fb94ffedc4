/*
 * Tests the vault API client against an in-process TestServer, checking each request's method,
 * target, body and Content-Type, the escaping of path segments and query values, and how replies
 * are decoded. The fixture builds one server and a client pointed at its URL. Each test calls
 * client methods and then inspects what the server recorded through srv.last() and srv.count().
 * Tests that need a particular reply call srv.Respond first, and that reply keeps being served to
 * later calls until it is replaced.
 */
#include <gtest/gtest.h>

#include <functional>

#include "api/client.h"
#include "api/test_server.h"

namespace vault::api {
namespace {

using testing::TestServer;

// One background context, passed unchanged to every client call.
const base::Context kCtx = base::Context::Background();

class EndpointsTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so srv exists before c is built from srv.url();
  // reordering the two fields would read the URL of an unconstructed server.
  EndpointsTest() : c(NewClient(srv.url())) {}
  TestServer srv;
  Client c;
};

// Every endpoint's method, path and body.
TEST_F(EndpointsTest, Requests) {
  // Item path shared by every item-scoped case below, so each expected target is P plus a suffix.
  const std::string P = "/api/owners/acme/vaults/vlt_1/items/itm_1";
  NewInvite ni;
  ni.Recipient = "age1xyz";
  ni.KeyID = "k1";
  ni.Fingerprint = "fp";
  ni.Title = "DB password";
  ni.Prompt = "please";
  // The four fields appear in the expected body as key, label, type and required, in that order.
  ni.Schema = {{"password", "Password", "secret", true}};
  // The two fields serialize as alg and publicKey.
  ni.Proof = {"ed25519", "pk"};
  ni.MaxUses = 1;
  ni.ExpiresAt = "2030-01-01T00:00:00Z";
  NewAccessPolicy np;
  np.ID = "pol_1";
  np.Purpose = "deploy";
  np.ExpiresAt = "2030-01-01T00:00:00Z";
  np.ShareB = "sb";
  // Wrap is given as loosely spaced JSON text but expected on the wire as the compact object
  // {"age":"x"}, so the client embeds it as JSON rather than as a quoted string.
  np.Wrap = "{ \"age\" : \"x\" }";

  // Each case pairs a call, reduced to its error, with the request it must produce. The table
  // fixes the body rules: JSON-text arguments are embedded compactly (CreateItem, InviteSubmit),
  // empty optional strings are dropped (CreateItemNoSealed, CreateAgent, ClaimAgent), and raw-body
  // endpoints such as PutItemSealed and PutKeyholder forward their bytes unchanged, including a
  // trailing newline. RevokeAgent still sends an empty note, while RevokeAccessPolicy with an
  // empty note sends neither a body nor a query.
  struct Case {
    std::string name;
    // Calls that return a value are reduced with .err(), so every case fits one signature.
    std::function<base::Error()> call;
    std::string method, target;
    std::optional<std::string> body;  // nullopt: no body and no Content-Type
  } cases[] = {
      {"ListOwners", [&] { return c.ListOwners(kCtx).err(); }, "GET", "/api/owners", {}},
      {"ClaimOwner", [&] { return c.ClaimOwner(kCtx, "acme"); }, "POST", "/api/owners",
       R"({"owner":"acme"})"},
      {"ListVaults",
       [&] { return c.ListVaults(kCtx, "acme").err(); },
       "GET",
       "/api/owners/acme/vaults",
       {}},
      {"CreateVault", [&] { return c.CreateVault(kCtx, "acme", "work").err(); }, "POST",
       "/api/owners/acme/vaults", R"({"name":"work"})"},
      {"ListItems",
       [&] { return c.ListItems(kCtx, "acme", "vlt_1").err(); },
       "GET",
       "/api/owners/acme/vaults/vlt_1/items",
       {}},
      {"CreateItem",
       [&] { return c.CreateItem(kCtx, "acme", "vlt_1", "db", "{\n  \"v\": 1\n}").err(); }, "POST",
       "/api/owners/acme/vaults/vlt_1/items", R"({"name":"db","sealed":{"v":1}})"},
      {"CreateItemNoSealed", [&] { return c.CreateItem(kCtx, "acme", "vlt_1", "db", "").err(); },
       "POST", "/api/owners/acme/vaults/vlt_1/items", R"({"name":"db"})"},
      {"GetItem", [&] { return c.GetItem(kCtx, "acme", "vlt_1", "itm_1").err(); }, "GET", P, {}},
      {"PutItemSealed",
       [&] { return c.PutItemSealed(kCtx, "acme", "vlt_1", "itm_1", "{ \"s\": 1 }"); }, "PUT",
       P + "/sealed", "{ \"s\": 1 }"},
      {"DeleteItem",
       [&] { return c.DeleteItem(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "DELETE",
       P,
       {}},
      {"RestoreItem",
       [&] { return c.RestoreItem(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "POST",
       P + "/restore",
       {}},
      {"ItemState",
       [&] { return c.ItemState(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "GET",
       P + "/state",
       {}},
      {"PutKeyholder", [&] { return c.PutKeyholder(kCtx, "acme", "usr_1", "rec\n"); }, "PUT",
       "/api/owners/acme/keyholders/usr_1", "rec\n"},
      {"GetKeyholder",
       [&] { return c.GetKeyholder(kCtx, "acme", "_recovery").err(); },
       "GET",
       "/api/owners/acme/keyholders/_recovery",
       {}},
      {"ListKeyholders",
       [&] { return c.ListKeyholders(kCtx, "acme").err(); },
       "GET",
       "/api/owners/acme/keyholders",
       {}},
      {"PutKeyringEntry", [&] { return c.PutKeyringEntry(kCtx, "acme", "usr_1", "pass-1", "e"); },
       "PUT", "/api/owners/acme/holders/usr_1/keyring/pass-1", "e"},
      {"GetKeyringEntry",
       [&] { return c.GetKeyringEntry(kCtx, "acme", "usr_1", "recovery-1").err(); },
       "GET",
       "/api/owners/acme/holders/usr_1/keyring/recovery-1",
       {}},
      {"PutIdentity", [&] { return c.PutIdentity(kCtx, "acme", "usr_1", "i"); }, "PUT",
       "/api/owners/acme/holders/usr_1/identity", "i"},
      {"GetIdentity",
       [&] { return c.GetIdentity(kCtx, "acme", "usr_1").err(); },
       "GET",
       "/api/owners/acme/holders/usr_1/identity",
       {}},
      {"PutGrant", [&] { return c.PutGrant(kCtx, "acme", "vlt_1", "itm_1", "usr_2", "g"); }, "PUT",
       P + "/grants/usr_2", "g"},
      {"GetGrant",
       [&] { return c.GetGrant(kCtx, "acme", "vlt_1", "itm_1", "usr_2").err(); },
       "GET",
       P + "/grants/usr_2",
       {}},
      {"DeleteGrant",
       [&] { return c.DeleteGrant(kCtx, "acme", "vlt_1", "itm_1", "usr_2"); },
       "DELETE",
       P + "/grants/usr_2",
       {}},
      {"AppendManifest",
       [&] { return c.AppendManifest(kCtx, "acme", "vlt_1", "itm_1", "m").err(); }, "POST",
       P + "/manifest", "m"},
      {"ManifestChain",
       [&] { return c.ManifestChain(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "GET",
       P + "/manifest/chain",
       {}},
      {"AppendVersion", [&] { return c.AppendVersion(kCtx, "acme", "vlt_1", "itm_1", "v").err(); },
       "POST", P + "/versions", "v"},
      {"ListVersions",
       [&] { return c.ListVersions(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "GET",
       P + "/versions",
       {}},
      {"GetVersion",
       [&] { return c.GetVersion(kCtx, "acme", "vlt_1", "itm_1", "ver_9").err(); },
       "GET",
       P + "/versions/ver_9",
       {}},
      {"PutRevocation",
       [&] { return c.PutRevocation(kCtx, "acme", "vlt_1", "itm_1", "usr_2", "r"); }, "PUT",
       P + "/revocations/usr_2", "r"},
      {"PurgeVersions", [&] { return c.PurgeVersions(kCtx, "acme", "vlt_1", "itm_1", "p").err(); },
       "POST", P + "/purge", "p"},
      {"PutInvite", [&] { return c.PutInvite(kCtx, "acme", "vlt_1", "itm_1", "inv_1", ni).err(); },
       "PUT", P + "/invites/inv_1",
       R"({"recipient":"age1xyz","keyId":"k1","fingerprint":"fp","title":"DB password","prompt":"please",)"
       R"("schema":[{"key":"password","label":"Password","type":"secret","required":true}],)"
       R"("proof":{"alg":"ed25519","publicKey":"pk"},"maxUses":1,"expiresAt":"2030-01-01T00:00:00Z"})"},
      {"ListInvites",
       [&] { return c.ListInvites(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "GET",
       P + "/invites",
       {}},
      {"RevokeInvite",
       [&] { return c.RevokeInvite(kCtx, "acme", "vlt_1", "itm_1", "inv_1").err(); },
       "POST",
       P + "/invites/inv_1/revoke",
       {}},
      {"InviteChallenge",
       [&] { return c.InviteChallenge(kCtx, "inv_1").err(); },
       "GET",
       "/api/invites/inv_1",
       {}},
      {"InviteOpen", [&] { return c.InviteOpen(kCtx, "inv_1", "n0", "s1").err(); }, "POST",
       "/api/invites/inv_1/open", R"({"nonce":"n0","sig":"s1"})"},
      {"InviteSubmit",
       [&] { return c.InviteSubmit(kCtx, "inv_1", "t", "", "{\n  \"a\": [1, 2]\n}").err(); },
       "POST", "/api/invites/inv_1/submit", R"({"ticket":"t","version":{"a":[1,2]}})"},
      {"CreateAgent", [&] { return c.CreateAgent(kCtx, "acme", "ci", "", "runner-1", "").err(); },
       "POST", "/api/owners/acme/agents", R"({"name":"ci","hostLabel":"runner-1"})"},
      {"ListAgents",
       [&] { return c.ListAgents(kCtx, "acme").err(); },
       "GET",
       "/api/owners/acme/agents",
       {}},
      {"GetAgent",
       [&] { return c.GetAgent(kCtx, "acme", "agt_1").err(); },
       "GET",
       "/api/owners/acme/agents/agt_1",
       {}},
      {"ActivateAgent",
       [&] { return c.ActivateAgent(kCtx, "acme", "agt_1").err(); },
       "POST",
       "/api/owners/acme/agents/agt_1/activate",
       {}},
      {"RevokeAgent", [&] { return c.RevokeAgent(kCtx, "acme", "agt_1", "").err(); }, "POST",
       "/api/owners/acme/agents/agt_1/revoke", R"({"note":""})"},
      {"AgentGrants",
       [&] { return c.AgentGrants(kCtx, "acme", "agt_1").err(); },
       "GET",
       "/api/owners/acme/agents/agt_1/grants",
       {}},
      {"ClaimAgent",
       [&] { return c.ClaimAgent(kCtx, "et", "enc", "sig", "", "", "tpm", "pr").err(); }, "POST",
       "/api/agents/claim",
       R"({"encPublicKey":"enc","sigPublicKey":"sig","protection":"tpm","proof":"pr"})"},
      {"PutAccessPolicy",
       [&] { return c.PutAccessPolicy(kCtx, "acme", "vlt_1", "itm_1", "agt_1", np).err(); }, "PUT",
       P + "/policies/agt_1",
       R"({"id":"pol_1","purpose":"deploy","expiresAt":"2030-01-01T00:00:00Z","shareB":"sb","wrap":{"age":"x"}})"},
      {"ListAccessPolicies",
       [&] { return c.ListAccessPolicies(kCtx, "acme", "vlt_1", "itm_1").err(); },
       "GET",
       P + "/policies",
       {}},
      {"RevokeAccessPolicy",
       [&] { return c.RevokeAccessPolicy(kCtx, "acme", "vlt_1", "itm_1", "agt_1", "").err(); },
       "DELETE",
       P + "/policies/agt_1",
       {}},
      {"Access",
       [&] { return c.Access(kCtx, "acme", "vlt_1", "itm_1", R"({"agentId":"agt_1"})", "").err(); },
       "POST", P + "/access", R"({"agentId":"agt_1"})"},
      {"ListWebhooks",
       [&] { return c.ListWebhooks(kCtx, "acme").err(); },
       "GET",
       "/api/owners/acme/webhooks",
       {}},
      {"CreateWebhook",
       [&] {
         // The empty third argument is absent from the expected body, and the event list is
         // serialized as a JSON array.
         return c.CreateWebhook(kCtx, "acme", "https://h.example/x", "", {"audit.head"}).err();
       },
       "POST", "/api/owners/acme/webhooks",
       R"({"url":"https://h.example/x","events":["audit.head"]})"},
      {"DeleteWebhook",
       [&] { return c.DeleteWebhook(kCtx, "acme", "whk_1"); },
       "DELETE",
       "/api/owners/acme/webhooks/whk_1",
       {}},
      {"TestWebhook",
       [&] { return c.TestWebhook(kCtx, "acme", "whk_1").err(); },
       "POST",
       "/api/owners/acme/webhooks/whk_1/test",
       {}},
      {"EnableWebhook",
       [&] { return c.EnableWebhook(kCtx, "acme", "whk_1").err(); },
       "POST",
       "/api/owners/acme/webhooks/whk_1/enable",
       {}},
      {"ListDeliveries",
       [&] { return c.ListDeliveries(kCtx, "acme", "whk_1", 0).err(); },
       "GET",
       "/api/owners/acme/webhooks/whk_1/deliveries",
       {}},
      {"AuditHead",
       [&] { return c.AuditHead(kCtx, "acme").err(); },
       "GET",
       "/api/owners/acme/audit/head",
       {}},
      {"ReadAuditFrom",
       [&] { return c.ReadAuditFrom(kCtx, "acme", 0, 0).err(); },
       "GET",
       "/api/owners/acme/audit",
       {}},
      {"VerifyAudit",
       [&] { return c.VerifyAudit(kCtx, "acme").err(); },
       "GET",
       "/api/owners/acme/audit/verify",
       {}},
      {"ExportAuditHead",
       [&] { return c.ExportAuditHead(kCtx, "acme").err(); },
       "POST",
       "/api/owners/acme/audit/export",
       {}},
  };
  // No reply is set in this test, so every call gets the server's default answer, and the
  // EXPECT_FALSE below requires each client method to accept it without error.
  for (const auto& tc : cases) {
    size_t before = srv.count();
    base::Error err = tc.call();
    EXPECT_FALSE(err) << tc.name << ": " << err.text();
    // Exactly one request must be recorded per call. ASSERT stops the loop here so srv.last() is
    // never read from an earlier case.
    ASSERT_EQ(srv.count(), before + 1) << tc.name;
    auto got = srv.last();
    EXPECT_EQ(got.method, tc.method) << tc.name;
    EXPECT_EQ(got.target, tc.target) << tc.name;
    if (tc.body) {
      EXPECT_EQ(got.body, *tc.body) << tc.name;
      // Any case with a body, even non-JSON bytes like "rec\n", must be labelled application/json.
      EXPECT_EQ(got.header("Content-Type"), "application/json") << tc.name;
    } else {
      // This covers GETs, DELETEs and bodiless POSTs such as RestoreItem and ExportAuditHead
      // alike.
      EXPECT_EQ(got.body, "") << tc.name;
      EXPECT_FALSE(got.has("Content-Type")) << tc.name;
    }
  }
}

// Each caller-supplied id is percent-escaped as a single path segment: '/' becomes %2F, a space
// becomes %20 and '#' becomes %23, so none of them can change the route.
TEST_F(EndpointsTest, SegmentsAreEscaped) {
  ASSERT_TRUE(c.ListVaults(kCtx, "team/ops").ok());
  EXPECT_EQ(srv.last().target, "/api/owners/team%2Fops/vaults");
  ASSERT_TRUE(c.GetItem(kCtx, "team/ops", "vlt 1", "itm#1").ok());
  EXPECT_EQ(srv.last().target, "/api/owners/team%2Fops/vaults/vlt%201/items/itm%231");
  // A question mark in an id cannot start a query.
  ASSERT_TRUE(c.GetAgent(kCtx, "acme", "agt_1?admin=1").ok());
  // Only '?' is escaped to %3F here; '=' stays literal because it is allowed inside a path
  // segment.
  EXPECT_EQ(srv.last().target, "/api/owners/acme/agents/agt_1%3Fadmin=1");
  ASSERT_TRUE(c.ListDeliveries(kCtx, "acme", "whk?x", 5).ok());
  // Escaping applies to the segment alone, so the client's own ?limit=5 query is still appended
  // after it.
  EXPECT_EQ(srv.last().target, "/api/owners/acme/webhooks/whk%3Fx/deliveries?limit=5");
}

// Query values use form encoding: a space becomes '+', while a literal '+' and '&' are escaped to
// %2B and %26 so they cannot split or alter the parameter. Zero numbers are omitted. ReadAuditFrom
// drops from and limit independently and keeps the order from, then limit, for example (17, 100)
// gives ?from=17&limit=100 and (0, 50) gives ?limit=50.
TEST_F(EndpointsTest, Queries) {
  struct Case {
    std::string name;
    std::function<base::Error()> call;
    std::string target;
  } cases[] = {
      {"note",
       [&] { return c.RevokeAccessPolicy(kCtx, "acme", "v", "i", "agt_1", "host was lost").err(); },
       "/api/owners/acme/vaults/v/items/i/policies/agt_1?note=host+was+lost"},
      {"note escaped",
       [&] { return c.RevokeAccessPolicy(kCtx, "acme", "v", "i", "agt_1", "a+b&c").err(); },
       "/api/owners/acme/vaults/v/items/i/policies/agt_1?note=a%2Bb%26c"},
      {"limit 0", [&] { return c.ListDeliveries(kCtx, "acme", "whk_1", 0).err(); },
       "/api/owners/acme/webhooks/whk_1/deliveries"},
      {"limit 5", [&] { return c.ListDeliveries(kCtx, "acme", "whk_1", 5).err(); },
       "/api/owners/acme/webhooks/whk_1/deliveries?limit=5"},
      {"audit none", [&] { return c.ReadAuditFrom(kCtx, "acme", 0, 0).err(); },
       "/api/owners/acme/audit"},
      {"audit both", [&] { return c.ReadAuditFrom(kCtx, "acme", 17, 100).err(); },
       "/api/owners/acme/audit?from=17&limit=100"},
      {"audit from", [&] { return c.ReadAuditFrom(kCtx, "acme", 17, 0).err(); },
       "/api/owners/acme/audit?from=17"},
      {"audit limit", [&] { return c.ReadAuditFrom(kCtx, "acme", 0, 50).err(); },
       "/api/owners/acme/audit?limit=50"},
  };
  // This loop checks only the target; the method and body rules are covered by the Requests test.
  for (const auto& tc : cases) {
    base::Error err = tc.call();
    EXPECT_FALSE(err) << tc.name << ": " << err.text();
    EXPECT_EQ(srv.last().target, tc.target) << tc.name;
  }
}

// Pending is derived from the reply. A requestId without shareB counts as pending, while any
// shareB means the result is ready. An explicit pending flag and retryAfter are also read.
TEST_F(EndpointsTest, AccessPendingRule) {
  struct Case {
    std::string body;
    bool pending;
    // Expected RetryAfter in the reply's units; 0 where the reply carries none.
    int64_t retry;
  } cases[] = {
      {R"({"requestId":"req_1","expiresAt":"2030-01-01T00:00:00Z"})", true, 0},
      {R"({"requestId":"req_1","shareB":"b","wrap":{"x":1}})", false, 0},
      {R"({"shareB":"b"})", false, 0},
      {R"({"pending":true,"retryAfter":7})", true, 7},
      {R"({"Pending":false,"RetryAfter":3,"requestId":"req_2"})", true, 3},
  };
  // The fifth case shows that a capitalized RetryAfter is still read as 3, and that
  // "Pending":false does not make a reply with requestId but no shareB non-pending.
  for (const auto& tc : cases) {
    srv.Respond(200, tc.body);
    auto r = c.Access(kCtx, "acme", "v", "i", "{}", "");
    ASSERT_TRUE(r.ok()) << tc.body << ": " << r.err().text();
    EXPECT_EQ(r->Pending, tc.pending) << tc.body;
    EXPECT_EQ(r->RetryAfter, tc.retry) << tc.body;
  }
  // A non-2xx reply with an error JSON becomes an API error whose Code is the reply's "error"
  // field.
  srv.Respond(403, R"({"error":"consent_denied","message":"declined"})");
  auto denied = c.Access(kCtx, "acme", "v", "i", "{}", "");
  ASSERT_FALSE(denied.ok());
  // AsAPIError returns null when the error did not come from an API reply, so the check guards the
  // dereference on the next line.
  ASSERT_NE(AsAPIError(denied.err()), nullptr);
  EXPECT_EQ(AsAPIError(denied.err())->Code, "consent_denied");
}

// ClaimAgent sends its first argument as the bearer token for that one request and leaves the
// client's own Token untouched, whether the claim succeeds or fails.
TEST_F(EndpointsTest, ClaimAgentPutsTheTokenBack) {
  c.Token = "own-token";
  srv.Respond(200, R"({"agentId":"agt_1","owner":"acme","status":"claimed","fingerprint":"fp"})");
  auto r = c.ClaimAgent(kCtx, "enrol-token", "e", "s", "", "", "", "p");
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r->AgentID, "agt_1");
  EXPECT_EQ(r->Owner, "acme");
  EXPECT_EQ(srv.last().header("Authorization"), "Bearer enrol-token");
  EXPECT_EQ(c.Token, "own-token");

  srv.Respond(410, R"({"error":"token_used"})");
  // An empty enrolment token sends no Authorization header at all, rather than falling back to the
  // client's own token.
  auto failed = c.ClaimAgent(kCtx, "", "e", "s", "", "", "", "p");
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(srv.last().has("Authorization"));
  EXPECT_EQ(c.Token, "own-token");

  // The next request is back on the client's own token.
  srv.Respond(200, R"({"owners":[]})");
  // Confirms that the override did not leak: an ordinary call goes back to c.Token.
  ASSERT_TRUE(c.ListOwners(kCtx).ok());
  EXPECT_EQ(srv.last().header("Authorization"), "Bearer own-token");
}

// A non-empty idempotency key is sent as the Idempotency-Key header; an empty one leaves the
// header out entirely.
TEST_F(EndpointsTest, InviteSubmitIdempotencyKey) {
  srv.Respond(200, R"({"versionId":"ver_1","status":"pending","usesLeft":0})");
  auto r = c.InviteSubmit(kCtx, "inv_1", "t", "key-1", "{}");
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(r->VersionID, "ver_1");
  EXPECT_EQ(r->Status, "pending");
  EXPECT_EQ(srv.last().header("Idempotency-Key"), "key-1");
  ASSERT_TRUE(c.InviteSubmit(kCtx, "inv_1", "t", "", "{}").ok());
  EXPECT_FALSE(srv.last().has("Idempotency-Key"));
}

// Single-record getters return the reply body byte for byte, keeping whitespace, key order, the
// number 1.50 and the trailing newline, so any signature over those bytes still matches.
TEST_F(EndpointsTest, RawAnswersAreKeptByteForByte) {
  const std::string record = "{\n  \"payload\": {\"b\": 1, \"a\": 1.50},\n  \"sig\": \"x\"\n}\n";
  srv.Respond(200, record);
  // All five calls in the braced list run before the loop starts, and each one is answered with
  // the same canned record from the single Respond above.
  for (auto r :
       {c.GetKeyholder(kCtx, "acme", "usr_1"), c.GetGrant(kCtx, "acme", "v", "i", "usr_1"),
        c.GetVersion(kCtx, "acme", "v", "i", "ver_1"), c.GetIdentity(kCtx, "acme", "usr_1"),
        c.GetKeyringEntry(kCtx, "acme", "usr_1", "pass-1")}) {
    ASSERT_TRUE(r.ok()) << r.err().text();
    EXPECT_EQ(*r, record);
  }

  // List endpoints split the named JSON array into the verbatim text of each element. The escaped
  // quote and the ']' inside the string element must not end the element, and null is kept as the
  // text "null".
  srv.Respond(
      200, "{\"keyholders\": [ {\"b\": 2,  \"a\": 1.0} , \"x\\\"]\" ,null], \"manifest\": [{ }]}");
  auto khs = c.ListKeyholders(kCtx, "acme");
  ASSERT_TRUE(khs.ok()) << khs.err().text();
  EXPECT_EQ(*khs, (std::vector<std::string>{"{\"b\": 2,  \"a\": 1.0}", "\"x\\\"]\"", "null"}));
  // The same reply is reused, and ManifestChain reads only its "manifest" array, returning "{ }"
  // with its inner space intact.
  auto chain = c.ManifestChain(kCtx, "acme", "v", "i");
  ASSERT_TRUE(chain.ok()) << chain.err().text();
  EXPECT_EQ(*chain, (std::vector<std::string>{"{ }"}));
}

TEST_F(EndpointsTest, Answers) {
  srv.Respond(200, R"({"seq":42})");
  auto seq = c.AppendManifest(kCtx, "acme", "v", "i", "m");
  ASSERT_TRUE(seq.ok());
  // The "seq" field of the append reply is returned as the call's value.
  EXPECT_EQ(*seq, 42);

  srv.Respond(200, R"({"purged":["ver_1","ver_2"]})");
  auto purged = c.PurgeVersions(kCtx, "acme", "v", "i", "p");
  ASSERT_TRUE(purged.ok());
  EXPECT_EQ(*purged, (std::vector<std::string>{"ver_1", "ver_2"}));

  // The custom raw-string delimiter is needed because the text contains )" which would end a plain
  // R"(...)" literal early.
  srv.Respond(200, R"j({"result":"delivered (200)"})j");
  auto tested = c.TestWebhook(kCtx, "acme", "whk_1");
  ASSERT_TRUE(tested.ok());
  EXPECT_EQ(*tested, "delivered (200)");

  // The "unknown" field must be ignored rather than failing the decode.
  srv.Respond(200, R"({"agent":{"id":"agt_1","name":"ci","status":"active","unknown":[1]}})");
  auto agent = c.GetAgent(kCtx, "acme", "agt_1");
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(agent->ID, "agt_1");
  EXPECT_EQ(agent->Status, "active");

  // The create reply nests the agent object and carries the enrolment token beside it.
  srv.Respond(200, R"({"agent":{"id":"agt_2","name":"ci"},"enrollmentToken":"tok"})");
  auto enrol = c.CreateAgent(kCtx, "acme", "ci", "", "", "");
  ASSERT_TRUE(enrol.ok());
  EXPECT_EQ(enrol->Agent.ID, "agt_2");
  EXPECT_EQ(enrol->Token, "tok");

  // The first seq is the largest unsigned 64-bit value, so decoding must keep full uint64
  // precision; a double could not hold it exactly.
  srv.Respond(
      200,
      R"({"entries":[{"seq":18446744073709551615,"ts":"t","hash":"h","data":{"k":"v"}},{"seq":3}]})");
  auto entries = c.ReadAuditFrom(kCtx, "acme", 0, 0);
  ASSERT_TRUE(entries.ok()) << entries.err().text();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].Seq, 18446744073709551615u);
  EXPECT_EQ((*entries)[0].Data["k"], "v");
  // The second entry carries only seq, so every other field is optional when decoding.
  EXPECT_EQ((*entries)[1].Seq, 3u);

  // A verification that failed is still a successful call; the verdict is carried in OK, Entries
  // and Problem.
  srv.Respond(200, R"({"ok":false,"entries":12,"problem":"hash mismatch at 7"})");
  auto verified = c.VerifyAudit(kCtx, "acme");
  ASSERT_TRUE(verified.ok());
  EXPECT_FALSE(verified->OK);
  EXPECT_EQ(verified->Entries, 12);
  EXPECT_EQ(verified->Problem, "hash mismatch at 7");

  // A wrongly typed "ok" field makes the whole call fail instead of being coerced to a boolean.
  srv.Respond(200, R"({"ok":"yes"})");
  EXPECT_FALSE(c.VerifyAudit(kCtx, "acme").ok());

  srv.Respond(200, R"({"items":[{"id":"itm_1","sealed":{ "v" : 1 },"deletedAt":"d"}]})");
  auto items = c.ListItems(kCtx, "acme", "vlt_1");
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 1u);
  // Sealed keeps the item's embedded JSON as raw text, spacing included, unlike request bodies,
  // which are compacted.
  EXPECT_EQ((*items)[0].Sealed, R"({ "v" : 1 })");
  EXPECT_EQ((*items)[0].DeletedAt, "d");

  // The item-state fields map from generation, revocations and rotationRequired.
  srv.Respond(200, R"({"generation":3,"revocations":1,"rotationRequired":true})");
  auto st = c.ItemState(kCtx, "acme", "v", "i");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Generation, 3);
  EXPECT_EQ(st->Revocations, 1);
  EXPECT_TRUE(st->RotationRequired);
}

}  // namespace
}  // namespace vault::api
