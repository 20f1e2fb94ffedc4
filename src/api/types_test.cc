/*
 * Tests the JSON layer of the api package. The tests check encoding in declared order with the
 * omit and null rules, and rejection of invalid raw members. They cover lenient decoding:
 * case-insensitive keys, an exact key preferred, null treated as missing, and type errors that
 * still fill the other members. They also check the raw-text helpers that cut members and elements
 * out of a document and compact it.
 */
#include "api/types.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/raw_json.h"

namespace vault::api {
namespace {

// A failed encode is recorded with its error text and yields "", so the case that used it fails by
// name instead of dereferencing an error result.
template <class T>
std::string Enc(const T& v) {
  auto r = EncodeJSON(v);
  EXPECT_TRUE(r.ok()) << r.err().text();
  return r.ok() ? *r : "";
}

TEST(EncodeTest, DeclaredOrderAndOmitRules) {
  AccessPolicy full;
  full.ID = "pol_1";
  full.Capabilities = {"read"};
  full.AllowedHostFingerprints = {"h1", "h2"};
  full.LastUsedAt = "t";
  AuditEntry entry;
  // This is the largest uint64_t, so the expected text shows seq written in full, without sign or
  // floating-point rounding.
  entry.Seq = 18446744073709551615u;
  // The keys are inserted as z then a, and the expected output lists a first.
  entry.Data = base::Json{{"z", 1}, {"a", "b"}};
  Invite inv;
  // This is one schema element with only its key set. Schema is omitted only when empty, and
  // InviteField has no omit members, so every nested member appears.
  inv.Schema = {{"k", "", "", false}};

  // Each case pairs an actual encoding with the wanted text so a mismatch names itself. The
  // "Invite with schema" case compares only the first 140 characters, enough to show schema placed
  // after fingerprint and right before proof.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"empty Vault", Enc(Vault{}), R"({"id":"","name":"","createdAt":""})"},
      {"empty Item", Enc(Item{}), R"({"id":"","vaultId":"","name":"","createdAt":""})"},
      {"Item with sealed",
       Enc(Item{"itm_1", "vlt_1", "db", "{\n  \"n\": \"a b\",\n  \"x\": [1, 2]\n}", "c", "d"}),
       R"({"id":"itm_1","vaultId":"vlt_1","name":"db","sealed":{"n":"a b","x":[1,2]},"createdAt":"c","deletedAt":"d"})"},
      {"empty VersionInfo", Enc(VersionInfo{}), R"({"versionId":"","storedAt":"","bytes":0})"},
      {"empty NewInvite", Enc(NewInvite{}),
       R"({"recipient":"","keyId":"","fingerprint":"","title":"","prompt":"","schema":null,"proof":{"alg":"","publicKey":""},"maxUses":0,"expiresAt":""})"},
      {"empty Invite", Enc(Invite{}),
       R"({"id":"","itemId":"","vaultId":"","recipient":"","keyId":"","fingerprint":"","proof":{"alg":"","publicKey":""},"maxUses":0,"usesLeft":0,"status":"","delivery":"","createdAt":"","expiresAt":""})"},
      {"Invite with schema", Enc(inv).substr(0, 140),
       R"({"id":"","itemId":"","vaultId":"","recipient":"","keyId":"","fingerprint":"","schema":[{"key":"k","label":"","type":"","required":false}],"p)"},
      {"empty NewAgent", Enc(NewAgent{}), R"({"name":""})"},
      {"empty Agent", Enc(Agent{}), R"({"id":"","name":"","kind":"","status":"","createdAt":""})"},
      {"empty AgentClaim", Enc(AgentClaim{}),
       R"({"encPublicKey":"","sigPublicKey":"","proof":""})"},
      {"empty NewAccessPolicy", Enc(NewAccessPolicy{}),
       R"({"purpose":"","expiresAt":"","shareB":"","wrap":null})"},
      {"empty AccessPolicy", Enc(AccessPolicy{}),
       R"({"id":"","itemId":"","agentId":"","capabilities":null,"purpose":"","expiresAt":"","maxUses":0,"uses":0,"maxUsesPerHour":0,"consentMode":"","consentScope":"","generation":0,"status":"","createdAt":""})"},
      {"AccessPolicy lists", Enc(full),
       R"({"id":"pol_1","itemId":"","agentId":"","capabilities":["read"],"purpose":"","expiresAt":"","maxUses":0,"uses":0,"maxUsesPerHour":0,"consentMode":"","consentScope":"","allowedHostFingerprints":["h1","h2"],"generation":0,"status":"","createdAt":"","lastUsedAt":"t"})"},
      {"empty Grant", Enc(Grant{}),
       R"({"policyId":"","vaultId":"","itemId":"","capabilities":null,"status":"","expiresAt":"","usesLeft":0,"maxUses":0,"maxUsesPerHour":0,"consentMode":"","usable":false})"},
      {"empty AccessRequest", Enc(AccessRequest{}), R"({"agentId":""})"},
      {"AccessRequest", Enc(AccessRequest{"agt_1", "rel_1", "", "tpm", "bat_1"}),
       R"({"agentId":"agt_1","releaseId":"rel_1","protection":"tpm","batchId":"bat_1"})"},
      {"empty AccessResult", Enc(AccessResult{}),
       R"({"Pending":false,"RetryAfter":0,"releaseId":"","policyId":"","itemId":"","generation":0,"usesLeft":0,"shareB":"","wrap":null,"grant":null,"requestId":"","expiresAt":""})"},
      {"empty NewWebhook", Enc(NewWebhook{}), R"({"url":""})"},
      {"empty Webhook", Enc(Webhook{}), R"({"id":"","url":"","events":null,"createdAt":""})"},
      {"empty Delivery", Enc(Delivery{}),
       R"({"id":"","hookId":"","event":"","at":"","outcome":"","attempts":0})"},
      {"empty AuditHead", Enc(AuditHead{}), R"({"owner":"","seq":0,"head":"","at":""})"},
      {"empty AuditEntry", Enc(AuditEntry{}),
       R"({"seq":0,"ts":"","prev":"","event":"","hash":""})"},
      {"AuditEntry data", Enc(entry),
       R"({"seq":18446744073709551615,"ts":"","prev":"","event":"","data":{"a":"b","z":1},"hash":""})"},
      {"escaping", Enc(Vault{"a\"b\\c\n\x01", "ü", ""}),
       R"({"id":"a\"b\\c\n\u0001","name":"ü","createdAt":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Both a raw member without omit (Wrap) and a non-empty omit one (Sealed) are checked for
// validity, and either makes encoding fail.
TEST(EncodeTest, InvalidRawFails) {
  NewAccessPolicy p;
  p.Wrap = "{not json";
  EXPECT_FALSE(EncodeJSON(p).ok());
  Item it;
  it.Sealed = "[1,";
  EXPECT_FALSE(EncodeJSON(it).ok());
}

TEST(DecodeTest, Lenient) {
  Vault v;
  // "ID", "Name" and "createdat" match only without regard to case, and the unknown "extra" object
  // is skipped.
  ASSERT_FALSE(DecodeJSON(R"({"ID":"vlt_1","Name":"work","createdat":"t","extra":{"x":[1]}})", &v));
  EXPECT_EQ(v.ID, "vlt_1");
  EXPECT_EQ(v.Name, "work");
  EXPECT_EQ(v.CreatedAt, "t");

  // The exact key wins over one that differs only in case.
  Vault w;
  // The case-insensitive key comes first here, yet the exact key still wins.
  ASSERT_FALSE(DecodeJSON(R"({"ID":"upper","id":"exact"})", &w));
  EXPECT_EQ(w.ID, "exact");

  // Missing keys leave zero values; null is the same as missing.
  Agent a;
  ASSERT_FALSE(DecodeJSON(R"({"id":"agt_1","kind":null})", &a));
  EXPECT_EQ(a.ID, "agt_1");
  EXPECT_EQ(a.Kind, "");

  // A member of the wrong type is reported; the rest is still read.
  Vault bad;
  // The numeric id is the reported problem, while "name" after it is still decoded.
  base::Error err = DecodeJSON(R"({"id":7,"name":"n"})", &bad);
  EXPECT_TRUE(err);
  EXPECT_EQ(bad.Name, "n");

  VersionInfo vi;
  // The cases are a fraction into an int64 member, a top-level array, empty text and trailing text
  // after the object. Each is reported; only null is accepted and leaves vi untouched.
  EXPECT_TRUE(DecodeJSON(R"({"bytes":1.5})", &vi));
  EXPECT_TRUE(DecodeJSON("[]", &vi));
  EXPECT_TRUE(DecodeJSON("", &vi));
  EXPECT_TRUE(DecodeJSON(R"({"bytes":1} x)", &vi));
  EXPECT_FALSE(DecodeJSON("null", &vi));
}

TEST(DecodeTest, NestedAndRaw) {
  Invite inv;
  // The null second schema element still counts, giving two elements. "Required" and "ALG" match
  // their members without regard to case.
  ASSERT_FALSE(DecodeJSON(
      R"({"id":"inv_1","schema":[{"key":"k","Required":true},null],"proof":{"ALG":"ed25519","publicKey":"pk"},"maxUses":2})",
      &inv));
  ASSERT_EQ(inv.Schema.size(), 2u);
  EXPECT_EQ(inv.Schema[0].Key, "k");
  EXPECT_TRUE(inv.Schema[0].Required);
  EXPECT_EQ(inv.Proof.Alg, "ed25519");
  EXPECT_EQ(inv.MaxUses, 2);

  AccessResult r;
  // The raw Wrap keeps its inner spaces and newline exactly as received, and a raw string member
  // keeps its quotes.
  ASSERT_FALSE(DecodeJSON("{\"Wrap\": {\n \"b\" : 1 ,\"a\":[ ] },\"grant\":\"s\"}", &r));
  EXPECT_EQ(r.Wrap, "{\n \"b\" : 1 ,\"a\":[ ] }");
  EXPECT_EQ(r.Grant, "\"s\"");

  AuditEntry e;
  // A negative number for the unsigned seq is reported, and so is an array for data, which must be
  // an object or null.
  EXPECT_TRUE(DecodeJSON(R"({"seq":-1})", &e));
  EXPECT_TRUE(DecodeJSON(R"({"data":[1]})", &e));
}

TEST(RawJSONTest, MembersElementsAndCompaction) {
  std::string doc = R"( { "a" : [1, {"x":"}]"}] , "B":"q\"uo" , "\u0063":true } )";
  EXPECT_EQ(RawMember(doc, "a"), std::optional<std::string_view>(R"([1, {"x":"}]"}])"));
  EXPECT_EQ(RawMember(doc, "b"), std::optional<std::string_view>(R"("q\"uo")"));
  // The escaped key is found by its decoded name, so names are compared after unescaping.
  EXPECT_EQ(RawMember(doc, "c"), std::optional<std::string_view>("true"));
  EXPECT_FALSE(RawMember(doc, "d"));
  // A non-object document yields nullopt rather than an error.
  EXPECT_FALSE(RawMember("[1]", "a"));

  // The comma inside the string does not split elements. Each element keeps its inner spacing, but
  // the spaces around it are dropped.
  auto els = RawElements(R"([ 1 , "a, b" , {"k" : [2]}, null ])");
  EXPECT_EQ(els, (std::vector<std::string_view>{"1", R"("a, b")", R"({"k" : [2]})", "null"}));
  EXPECT_TRUE(RawElements("[ ]").empty());

  // Tabs, CR/LF and spaces between tokens go, while the space and escaped quote inside strings
  // stay.
  EXPECT_EQ(CompactRaw("{\n  \"a b\" : [ 1 ,\t2 ],\r\n  \"c\": \"x \\\" y\"\n}"),
            R"({"a b":[1,2],"c":"x \" y"})");
}

}  // namespace
}  // namespace vault::api
