/*
 * Checks the JSON mapping of every wire record. Each test builds a sample by hand, encodes it,
 * compares the text byte for byte with the expected compact form, then decodes it and encodes it
 * again. ExpectRoundTrip drives most tests and also decodes the indented form, so compact and
 * indented text must read back to the same record. Separate tests fix the lenient decoder, the
 * exact error text for malformed members, and the rule that a failed FromJson leaves its target
 * untouched. The last test checks that a manifest which is signed, marshalled with indentation and
 * unmarshalled still verifies and decodes.
 */
#include "wire/wire.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "signing/signing.h"

namespace vault::wire {
namespace {

using base::Bytes;

// Builds an AgeWrap whose compact encoding is exactly kWrapJSON. Every test that embeds a wrap
// splices that string into its expectation, so changing a member here means changing kWrapJSON
// too.
AgeWrap SampleWrap() {
  AgeWrap w;
  w.V = 1;
  w.Alg = "age-v1";
  w.Recipient = "age1recipient";
  w.RecipientFingerprint = "fpfpfpfpfpfpfpfpfpfpfpfp";
  w.Data = Bytes{0x61, 0x67, 0x65};
  return w;
}

// Builds a SealedBox that matches kBoxJSON. The 24-byte nonce encodes to 32 base64 characters with
// no padding, and the 4-byte ciphertext to 8 characters ending in "==".
SealedBox SampleBox() {
  SealedBox b;
  b.V = 1;
  b.Alg = "XC20P";
  b.N = Bytes(24, 7);
  b.CT = Bytes{1, 2, 3, 4};
  return b;
}

// Expected compact text of SampleWrap(), with members in AgeWrap's order; the three data bytes
// take four base64 characters with no padding.
constexpr const char* kWrapJSON =
    R"({"v":1,"alg":"age-v1","recipient":"age1recipient","recipientFingerprint":"fpfpfpfpfpfpfpfpfpfpfpfp","data":"YWdl"})";
constexpr const char* kBoxJSON =
    R"({"v":1,"alg":"XC20P","n":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcH","ct":"AQIDBA=="})";

// Encodes, decodes and encodes again: the two encodings must be the same
// bytes, and the first must be `want`.
template <class T>
void ExpectRoundTrip(const T& r, const std::string& want) {
  const std::string text = Encode(r);
  EXPECT_EQ(text, want);
  auto back = Decode<T>(text);
  ASSERT_TRUE(back.ok()) << back.err().text();
  // Re-encoding the decoded record must give the same bytes, so a member that decoding drops,
  // renames or misreads shows up here even when the first comparison passed.
  EXPECT_EQ(Encode(*back), text);
  // Indented text reads back the same.
  auto fromIndented = Decode<T>(EncodeIndented(r));
  ASSERT_TRUE(fromIndented.ok()) << fromIndented.err().text();
  EXPECT_EQ(Encode(*fromIndented), text);
}

Keyholder HolderKeyholder() {
  Keyholder k;
  k.Type = std::string(kTypeKeyholder);
  k.KeyholderID = "usr_alice";
  k.Owner = "acme";
  k.Kind = "human";
  k.Label = "keyholder";
  k.AgeRecipient = "age1alice";
  k.Fingerprint = "FFFFFFFFFFFFFFFFFFFFFFFF";
  k.SignPub = "PUBPUBPUB";
  k.Generation = 1;
  k.CreatedAt = "2026-01-02T03:04:05Z";
  return k;
}

// Without ExpiresAt the member is absent altogether. Once set it lands after createdAt, its last
// place in struct order, and the find checks only that tail.
TEST(Keyholder, ExpiresAtOnlyWhenSet) {
  Keyholder k = HolderKeyholder();
  ExpectRoundTrip(k,
                  R"({"type":"vault.keyholder.v1","keyholderId":"usr_alice","owner":"acme",)"
                  R"("kind":"human","label":"keyholder","ageRecipient":"age1alice",)"
                  R"("fingerprint":"FFFFFFFFFFFFFFFFFFFFFFFF","signPub":"PUBPUBPUB",)"
                  R"("generation":1,"createdAt":"2026-01-02T03:04:05Z"})");
  k.ExpiresAt = "2027-01-01T00:00:00Z";
  EXPECT_NE(Encode(k).find(R"("createdAt":"2026-01-02T03:04:05Z","expiresAt":"2027-01-01T00:00:00Z"})"),
            std::string::npos);
}

// The recovery keyholder has no signing key, but SignPub is not an omitted-when-empty member, so
// the text must still carry "signPub":"".
TEST(Keyholder, RecoveryKeyholderKeepsAnEmptySignPub) {
  Keyholder k;
  k.Type = std::string(kTypeKeyholder);
  k.KeyholderID = std::string(kRecoveryKeyholderID);
  k.Owner = "acme";
  k.Kind = std::string(kKindRecovery);
  k.Label = "Emergency Kit recovery key";
  k.AgeRecipient = "age1recovery";
  k.Fingerprint = "RRRRRRRRRRRRRRRRRRRRRRRR";
  k.Generation = 1;
  k.CreatedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(k,
                  R"({"type":"vault.keyholder.v1","keyholderId":"_recovery","owner":"acme",)"
                  R"("kind":"recovery","label":"Emergency Kit recovery key",)"
                  R"("ageRecipient":"age1recovery","fingerprint":"RRRRRRRRRRRRRRRRRRRRRRRR",)"
                  R"("signPub":"","generation":1,"createdAt":"2026-01-02T03:04:05Z"})");
}

// The sealed box is written inline as a nested object, so the expectation splices kBoxJSON between
// "sealed": and the next comma.
TEST(Identity, SealedBoxInline) {
  Identity id;
  id.Type = std::string(kTypeIdentity);
  id.V = 1;
  id.HolderID = "usr_alice";
  id.Owner = "acme";
  id.KeyID = "id-1";
  id.Sealed = SampleBox();
  id.CreatedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(id, std::string(R"({"type":"vault.identity.v1","v":1,"holderId":"usr_alice",)"
                                   R"("owner":"acme","keyId":"id-1","sealed":)") +
                          kBoxJSON + R"(,"createdAt":"2026-01-02T03:04:05Z"})");
}

TEST(IdentitySecret, RoundTripAndZero) {
  IdentitySecret s;
  s.V = 1;
  s.AgeIdentity = "AGE-SECRET-KEY-1XYZ";
  s.AgeRecipient = "age1xyz";
  // 86 and 43 characters are the unpadded base64 lengths of a 64-byte private key and a 32-byte
  // public key: 64·4/3 rounds up to 86, and 32·4/3 rounds up to 43.
  s.SignPriv = std::string(86, 'p');
  s.SignPub = std::string(43, 'q');
  const std::string want = R"({"v":1,"ageIdentity":"AGE-SECRET-KEY-1XYZ","ageRecipient":"age1xyz","signPriv":")" +
                           std::string(86, 'p') + R"(","signPub":")" + std::string(43, 'q') + R"("})";
  ExpectRoundTrip(s, want);
  // EncodeSecret must give the same bytes as Encode, only in a self-wiping buffer; a mismatch
  // would change what gets sealed.
  EXPECT_EQ(EncodeSecret(s).view(), want);
  // Zero empties the secret strings in place, which is the same wipe the destructor runs.
  s.Zero();
  EXPECT_TRUE(s.AgeIdentity.empty());
  EXPECT_TRUE(s.SignPriv.empty());
}

TEST(KeyringEntry, PassphraseEntryHasKDFAndSealedOnly) {
  KeyringEntry e;
  e.Type = std::string(kTypeKeyring);
  e.V = 1;
  e.EntryID = std::string(kEntryPassphrase);
  e.HolderID = "usr_alice";
  e.Owner = "acme";
  e.Method = std::string(kMethodPassphrase);
  e.Epoch = 1;
  // Aggregate order follows KeyringKDF: profile, alg, M = 262144 KiB (256 MiB), T = 3 passes, P =
  // 4 lanes, and a 16-byte salt that encodes to 24 characters ending in "==".
  e.KDF = KeyringKDF{"argon2id-v1-desktop", "argon2id", 262144, 3, 4, Bytes(16, 0xAB)};
  e.Sealed = SampleBox();
  e.CreatedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(e, std::string(R"({"type":"vault.keyring.v1","v":1,"entryId":"pass-1",)"
                                  R"("holderId":"usr_alice","owner":"acme","method":"passphrase",)"
                                  R"("epoch":1,"kdf":{"profile":"argon2id-v1-desktop",)"
                                  R"("alg":"argon2id","m":262144,"t":3,"p":4,)"
                                  R"("salt":"q6urq6urq6urq6urq6urqw=="},"sealed":)") +
                         kBoxJSON + R"(,"createdAt":"2026-01-02T03:04:05Z"})");
  // The optional members must come back present or absent exactly as written. Age was never set,
  // so its key is left out rather than written as null.
  auto back = Decode<KeyringEntry>(Encode(e));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->KDF.has_value());
  EXPECT_TRUE(back->Sealed.has_value());
  EXPECT_FALSE(back->Age.has_value());
}

TEST(KeyringEntry, RecoveryEntryHasAgeOnly) {
  KeyringEntry e;
  e.Type = std::string(kTypeKeyring);
  e.V = 1;
  e.EntryID = std::string(kEntryRecovery);
  e.HolderID = "usr_alice";
  e.Owner = "acme";
  e.Method = std::string(kMethodRecovery);
  e.Epoch = 3;
  // A recovery entry carries only the age wrap; KDF and Sealed stay unset and must not appear in
  // the text.
  e.Age = SampleWrap();
  e.CreatedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(e, std::string(R"({"type":"vault.keyring.v1","v":1,"entryId":"recovery-1",)"
                                  R"("holderId":"usr_alice","owner":"acme","method":"recovery",)"
                                  R"("epoch":3,"age":)") +
                         kWrapJSON + R"(,"createdAt":"2026-01-02T03:04:05Z"})");
  auto back = Decode<KeyringEntry>(Encode(e));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->KDF.has_value());
  EXPECT_FALSE(back->Sealed.has_value());
  ASSERT_TRUE(back->Age.has_value());
  EXPECT_EQ(back->Age->Data, SampleWrap().Data);
}

TEST(Grant, WrapsByEpochAndPolicyOnlyForAgents) {
  Grant g;
  g.Type = std::string(kTypeGrant);
  g.ItemID = "itm_1";
  g.KeyholderID = "usr_bob";
  g.Owner = "acme";
  // "2" is inserted before "1", but std::map keeps its keys in string order, so the text lists "1"
  // first. By the same string order, "10" would also sort before "2".
  g.Wraps["2"] = SampleWrap();
  g.Wraps["1"] = SampleWrap();
  g.GrantedBy = "usr_alice";
  g.GrantedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(g, std::string(R"({"type":"vault.grant.v1","itemId":"itm_1","keyholderId":"usr_bob",)"
                                  R"("owner":"acme","wraps":{"1":)") +
                         kWrapJSON + R"(,"2":)" + kWrapJSON +
                         R"(},"grantedBy":"usr_alice","grantedAt":"2026-01-02T03:04:05Z"})");
  g.PolicyID = "pol_1";
  // With no wraps the member is still written as {}, and the newly set PolicyID appears last,
  // after grantedAt.
  g.Wraps.clear();
  ExpectRoundTrip(g, R"({"type":"vault.grant.v1","itemId":"itm_1","keyholderId":"usr_bob",)"
                     R"("owner":"acme","wraps":{},"grantedBy":"usr_alice",)"
                     R"("grantedAt":"2026-01-02T03:04:05Z","policyId":"pol_1"})");
}

TEST(ItemKeyBundle, MetaKeyAsBase64) {
  ItemKeyBundle b;
  b.V = 1;
  b.Purpose = std::string(kPurposeItemKey);
  b.Owner = "acme";
  b.ItemID = "itm_1";
  b.KeyID = "1";
  b.AgeIdentity = "AGE-SECRET-KEY-1ITEM";
  // MetaKey is 32 bytes, which take 44 base64 characters with one "=" of padding; decoding must
  // restore all 32.
  b.MetaKey = base::SecretBytes(32);
  ExpectRoundTrip(b, R"({"v":1,"purpose":"item-key","owner":"acme","itemId":"itm_1","keyId":"1",)"
                     R"("ageIdentity":"AGE-SECRET-KEY-1ITEM",)"
                     R"("metaKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})");
  auto back = Decode<ItemKeyBundle>(Encode(b));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->MetaKey.size(), 32u);
}

TEST(AgentShare, AllMembersAlwaysWritten) {
  AgentShare s;
  s.V = 1;
  s.Purpose = std::string(kPurposeAgentShare);
  s.Owner = "acme";
  s.ItemID = "itm_1";
  s.AgentID = "agt_1";
  s.PolicyID = "pol_1";
  s.KeyID = "1";
  s.ShareA = base::SecretBytes(std::string_view("\x01\x02\x03"));
  // Every AgentShare member is written, since none is marked omitted-when-empty. The 3-byte ShareA
  // encodes to 4 characters without padding.
  ExpectRoundTrip(s, R"({"v":1,"purpose":"agent-share","owner":"acme","itemId":"itm_1",)"
                     R"("agentId":"agt_1","policyId":"pol_1","keyId":"1","shareA":"AQID"})");
}

TEST(ItemMeta, EmptyMembersLeftOut) {
  ItemMeta m;
  m.V = 1;
  m.Name = "oauth-client";
  // With only V and Name set, all five optional members vanish from the text.
  ExpectRoundTrip(m, R"({"v":1,"name":"oauth-client"})");
  m.Description = "d";
  m.URL = "https://x";
  m.Username = "u";
  // Tags is a vector and keeps its given order, "b" then "a". Fields is a std::map and comes out
  // sorted, "id" before "secret".
  m.Tags = {"b", "a"};
  m.Fields = {{"secret", "client secret"}, {"id", "client id"}};
  m.InviteKeys = {{"inv_1", "k"}};
  ExpectRoundTrip(m, R"({"v":1,"name":"oauth-client","description":"d","url":"https://x",)"
                     R"("username":"u","tags":["b","a"],)"
                     R"("fields":{"id":"client id","secret":"client secret"},)"
                     R"("inviteKeys":{"inv_1":"k"}})");
}

TEST(Version, HolderVersion) {
  Version v;
  v.Type = std::string(kTypeVersion);
  v.ItemID = "itm_1";
  v.Owner = "acme";
  v.Envelope = SampleWrap();
  // Source takes Kind, HolderID and InviteID in that order; the empty InviteID is left out of the
  // nested object.
  v.Source = {std::string(kSourceHolder), "usr_alice", ""};
  v.CreatedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(v, std::string(R"({"type":"vault.version.v1","itemId":"itm_1","owner":"acme",)"
                                  R"("envelope":)") +
                         kWrapJSON +
                         R"(,"source":{"kind":"holder","holderId":"usr_alice"},)"
                         R"("createdAt":"2026-01-02T03:04:05Z"})");
}

TEST(Version, DepositKeepsAnEmptyOwnerAndNoHolderID) {
  Version v;
  v.Type = std::string(kTypeVersion);
  v.ItemID = "itm_1";
  v.Envelope = SampleWrap();
  // A deposit has no owner: Owner stays empty but is still written as "", while the empty HolderID
  // inside Source is omitted.
  v.Source = {std::string(kSourceInvite), "", "inv_0123"};
  v.CreatedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(v, std::string(R"({"type":"vault.version.v1","itemId":"itm_1","owner":"",)"
                                  R"("envelope":)") +
                         kWrapJSON +
                         R"(,"source":{"kind":"invite","inviteId":"inv_0123"},)"
                         R"("createdAt":"2026-01-02T03:04:05Z"})");
}

TEST(SecretPayload, FieldsAlwaysWritten) {
  SecretPayload p;
  p.V = 1;
  p.ItemID = "itm_1";
  // An empty Fields map is still written as {}, while the empty Note is left out.
  ExpectRoundTrip(p, R"({"v":1,"itemId":"itm_1","fields":{}})");
  p.Note = "n";
  p.Fields = {{"password", "hunter2"}};
  // Once set, note sits before fields, following struct order.
  ExpectRoundTrip(p, R"({"v":1,"itemId":"itm_1","note":"n","fields":{"password":"hunter2"}})");
  p.Zero();
  EXPECT_TRUE(p.Fields.empty());
  EXPECT_TRUE(p.Note.empty());
}

TEST(Deposit, MemberOrder) {
  Deposit d;
  d.V = 1;
  d.Typ = std::string(kTypDeposit);
  d.ItemID = "itm_1";
  d.KeyID = "1";
  d.InviteID = "inv_1";
  d.SubmittedAt = "2026-01-02T03:04:05Z";
  d.Fields = {{"token", "t"}};
  // Typ follows V, and Fields comes before Note, the reverse of SecretPayload's order. With Note
  // empty the text ends at fields.
  ExpectRoundTrip(d, R"({"v":1,"typ":"vault.deposit","itemId":"itm_1","keyId":"1","inviteId":"inv_1",)"
                     R"("submittedAt":"2026-01-02T03:04:05Z","fields":{"token":"t"}})");
  d.Note = "from the contractor";
  EXPECT_NE(Encode(d).find(R"("fields":{"token":"t"},"note":"from the contractor"})"),
            std::string::npos);
}

// A first manifest link: Seq 1, no Prev, empty Recipients and VersionHashes, an empty PolicyHash,
// and the constant minimums that the writer must fill itself.
Manifest FirstManifest() {
  Manifest m;
  m.Type = std::string(kTypeManifest);
  m.ItemID = "itm_1";
  m.Owner = "acme";
  m.Seq = 1;
  m.Generation = 1;
  m.MinEnvelopeVersion = kMinEnvelopeVersion;
  m.MinKdfProfile = std::string(kMinKdfProfile);
  m.SignedAt = "2026-01-02T03:04:05Z";
  return m;
}

TEST(Manifest, FirstLinkHasNoPrevAndEmptyLists) {
  // Empty lists are written as [] and the empty PolicyHash as "", while the empty Prev is left
  // out.
  ExpectRoundTrip(FirstManifest(),
                  R"({"type":"vault.manifest.v1","itemId":"itm_1","owner":"acme","seq":1,)"
                  R"("generation":1,"recipients":[],"versionHashes":[],"policyHash":"",)"
                  R"("minEnvelopeVersion":1,"minKdfProfile":"argon2id-v1-mobile",)"
                  R"("signedAt":"2026-01-02T03:04:05Z"})");
}

TEST(Manifest, LaterLink) {
  Manifest m = FirstManifest();
  m.Seq = 2;
  // Prev is "sha256:" followed by 64 characters, 71 characters in all; once set it appears between
  // seq and generation.
  m.Prev = "sha256:" + std::string(64, '0');
  // Recipients keep their given order, so "_recovery" stays after "usr_alice" rather than being
  // sorted.
  m.Recipients = {"usr_alice", "_recovery"};
  m.VersionHashes = {"sha256:" + std::string(64, '1')};
  ExpectRoundTrip(m, R"({"type":"vault.manifest.v1","itemId":"itm_1","owner":"acme","seq":2,)"
                     R"("prev":"sha256:)" + std::string(64, '0') +
                         R"(","generation":1,"recipients":["usr_alice","_recovery"],)"
                         R"("versionHashes":["sha256:)" + std::string(64, '1') +
                         R"("],"policyHash":"","minEnvelopeVersion":1,)"
                         R"("minKdfProfile":"argon2id-v1-mobile","signedAt":"2026-01-02T03:04:05Z"})");
}

TEST(Revocation, ReasonLeftOutWhenEmpty) {
  Revocation r;
  r.Type = std::string(kTypeRevocation);
  r.ItemID = "itm_1";
  r.KeyholderID = "usr_bob";
  r.Generation = 2;
  r.RevokedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(r, R"({"type":"vault.revocation.v1","itemId":"itm_1","keyholderId":"usr_bob",)"
                     R"("generation":2,"revokedAt":"2026-01-02T03:04:05Z"})");
  r.Reason = "left";
  // The reason slots in between generation and revokedAt, which is its place in the struct.
  EXPECT_NE(Encode(r).find(R"("generation":2,"reason":"left","revokedAt")"), std::string::npos);
}

TEST(Purge, VersionIDsNeverNull) {
  Purge p;
  p.Type = std::string(kTypePurge);
  p.ItemID = "itm_1";
  p.PurgedAt = "2026-01-02T03:04:05Z";
  ExpectRoundTrip(p, R"({"type":"vault.purge.v1","itemId":"itm_1","versionIds":[],)"
                     R"("purgedAt":"2026-01-02T03:04:05Z"})");
  // VersionIDs keep insertion order, ver_2 before ver_1. The empty list in the first round trip
  // was written as [] rather than left out.
  p.VersionIDs = {"ver_2", "ver_1"};
  p.Reason = "leaked";
  ExpectRoundTrip(p, R"({"type":"vault.purge.v1","itemId":"itm_1","versionIds":["ver_2","ver_1"],)"
                     R"("reason":"leaked","purgedAt":"2026-01-02T03:04:05Z"})");
}

TEST(Decode, IsLenient) {
  // Case-insensitive keys, unknown keys ignored, nulls left at zero.
  auto m = Decode<Manifest>(
      R"({"TYPE":"vault.manifest.v1","ItemId":"itm_9","seq":7,"prev":null,"recipients":null,)"
      R"("versionHashes":["a"],"unknown":{"x":[1,2]},"generation":3})");
  ASSERT_TRUE(m.ok()) << m.err().text();
  EXPECT_EQ(m->Type, "vault.manifest.v1");
  EXPECT_EQ(m->ItemID, "itm_9");
  EXPECT_EQ(m->Seq, 7);
  EXPECT_EQ(m->Generation, 3);
  EXPECT_TRUE(m->Prev.empty());
  EXPECT_TRUE(m->Recipients.empty());
  EXPECT_EQ(m->VersionHashes, std::vector<std::string>{"a"});
  // The exact key wins over a case-insensitive match.
  auto k = Decode<Keyholder>(R"({"Owner":"wrong","owner":"right"})");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->Owner, "right");
}

TEST(Decode, RefusesWrongShapes) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case manifestCases[] = {
      {"[]", "wire: decode manifest: json: not a JSON object"},
      {"{", "wire: decode manifest: invalid JSON at offset 1"},
      {R"({"seq":"1"})", "wire: decode manifest: json: member \"seq\" is string, not an integer"},
      {R"({"seq":1.5})", "wire: decode manifest: json: member \"seq\" is number, not an integer"},
      {R"({"recipients":"usr_a"})", "wire: decode manifest: json: member \"recipients\" is string, not a list"},
      {R"({"versionHashes":[1]})", "wire: decode manifest: json: member \"versionHashes\" holds a number, not a string"},
  };
  for (const auto& c : manifestCases) {
    auto r = Decode<Manifest>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.err().text(), c.want) << c.text;
  }
  const Case kdfCases[] = {
      {R"({"p":256})", "wire: decode keyring kdf: json: member \"p\" is out of range"},
      {R"({"m":-1})", "wire: decode keyring kdf: json: member \"m\" is out of range"},
      {R"({"t":4294967296})", "wire: decode keyring kdf: json: member \"t\" is out of range"},
      {R"({"salt":"q6urq6urq6urq6urq6urqw"})", "wire: decode keyring kdf: json: member \"salt\" is not valid base64"},
  };
  for (const auto& c : kdfCases) {
    auto r = Decode<KeyringKDF>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.err().text(), c.want) << c.text;
  }
  // Boundary values that must pass: 4294967295 is the uint32_t maximum, 255 is the uint8_t
  // maximum, and 0 is in range for T.
  auto kdf = Decode<KeyringKDF>(R"({"m":4294967295,"t":0,"p":255})");
  ASSERT_TRUE(kdf.ok()) << kdf.err().text();
  EXPECT_EQ(kdf->M, 4294967295u);
  EXPECT_EQ(kdf->P, 255);

  // A bad wrap inside the map is reported with the member name and the map key as a path. Only
  // that prefix is compared, so the wording of the inner cause can change freely.
  auto grant = Decode<Grant>(R"({"wraps":{"1":{"data":"!!"}}})");
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.err().text().rfind("wire: decode grant: json: member \"wraps\" \"1\": ", 0), 0u)
      << grant.err().text();
  auto version = Decode<Version>(R"({"source":"holder"})");
  ASSERT_FALSE(version.ok());
  EXPECT_EQ(version.err().text(), "wire: decode version: json: member \"source\" is string, not an object");
  auto meta = Decode<ItemMeta>(R"({"fields":{"a":1}})");
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.err().text(), "wire: decode item metadata: json: member \"fields\" holds a number, not a string");
}

TEST(Decode, LeavesTheTargetAloneOnFailure) {
  Manifest m = FirstManifest();
  const std::string before = Encode(m);
  // itemId is valid and comes before the bad seq, so a decoder that wrote members straight into
  // the target would change ItemID. The unchanged encoding shows that out is written only on
  // success.
  auto j = base::ParseJson(R"({"itemId":"itm_2","seq":"x"})");
  ASSERT_TRUE(j.ok());
  // base::Error tests true when it holds an error.
  EXPECT_TRUE(FromJson(*j, &m));
  EXPECT_EQ(Encode(m), before);
}

TEST(Signed, ManifestSignsVerifiesAndDecodes) {
  // A fixed seed gives the same Ed25519 key pair on every run; libsodium fills a 32-byte public
  // key and a 64-byte secret key.
  uint8_t seed[32] = {42};
  base::SecretBytes priv(64);
  Bytes pub(32);
  ASSERT_EQ(crypto_sign_seed_keypair(pub.data(), priv.data(), seed), 0);
  Manifest m = FirstManifest();
  auto rec = signing::Sign(priv, "usr_alice", signing::kKeyIDHolder, m);
  ASSERT_TRUE(rec.ok()) << rec.err().text();
  // The signed payload is the compact encoding of the manifest, the same bytes Encode gives.
  EXPECT_EQ(rec->Payload, Encode(m));
  auto text = signing::MarshalIndent(*rec);
  ASSERT_TRUE(text.ok());
  auto back = signing::Unmarshal(*text);
  ASSERT_TRUE(back.ok()) << back.err().text();
  EXPECT_FALSE(signing::Verify(pub, back->Payload, back->Sig));
  auto decoded = DecodePayload<Manifest>(*back);
  ASSERT_TRUE(decoded.ok()) << decoded.err().text();
  EXPECT_EQ(Encode(*decoded), Encode(m));
  // The digest does not depend on the indentation the record travelled in.
  auto d1 = signing::Digest(rec->Payload);
  auto d2 = signing::Digest(back->Payload);
  ASSERT_TRUE(d1.ok() && d2.ok());
  EXPECT_EQ(*d1, *d2);
}

}  // namespace
}  // namespace vault::wire
