/*
 * Exercises the signing package end to end with deterministic Ed25519 keys. A manifest built in
 * insertion order is signed, then Verify, Digest, Marshal and Unmarshal are checked for the forms
 * they accept, the forms they refuse and the exact error texts they produce. Several tests depend
 * on Verify's check order and on Unmarshal keeping the payload byte for byte, so a change to
 * either shows up here. The last two tests check the Ed25519 primitive on its own against
 * published vectors, one set read from VAULT_TESTDATA_DIR and one written inline.
 */
#include "signing/signing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "signing/ed25519.h"

namespace vault::signing {
namespace {

using base::Bytes;
using base::Error;
using base::SecretBytes;

// priv holds the 64-byte libsodium secret key, seed then public key, which is the layout SignJSON
// slices its public half from.
struct KeyPair {
  SecretBytes priv;  // 64 bytes: seed then public key
  Bytes pub;
};

// Every seed byte has the same value, so each call is deterministic and different arguments give
// different keys; "another signer's key" below depends on 6 differing from 5.
KeyPair MakeKey(uint8_t seedByte) {
  uint8_t seed[32];
  for (auto& b : seed) b = seedByte;
  KeyPair k;
  k.priv = SecretBytes(64);
  k.pub.resize(32);
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_EQ(crypto_sign_seed_keypair(k.pub.data(), k.priv.data(), seed), 0);
  return k;
}

// A manifest as the item code writes it.
base::OrderedJson Manifest() {
  // OrderedJson keeps insertion order, so base::Compact writes members in the order assigned here,
  // which is not canonical order.
  base::OrderedJson j;
  j["type"] = "vault.manifest.v1";
  j["itemId"] = "itm_01";
  j["owner"] = "acme";
  j["seq"] = 2;
  j["prev"] = "sha256:" + std::string(64, 'a');
  j["generation"] = 1;
  j["recipients"] = {"usr_alice", "_recovery"};
  j["versionHashes"] = base::OrderedJson::array();
  j["policyHash"] = "";
  j["minEnvelopeVersion"] = 1;
  j["minKdfProfile"] = "argon2id-v1-mobile";
  j["signedAt"] = "2026-01-02T03:04:05Z";
  return j;
}

// On failure the EXPECT records the error and an empty Record is returned, so the calling test
// keeps running.
Record SignedManifest(const KeyPair& k) {
  auto rec = Sign(k.priv, "usr_alice", "id-1", Manifest());
  EXPECT_TRUE(rec.ok()) << rec.err().text();
  return rec.ok() ? *rec : Record{};
}

TEST(Sign, MakesARecordThatVerifies) {
  const KeyPair k = MakeKey(1);
  const Record rec = SignedManifest(k);
  EXPECT_EQ(rec.Payload, base::Compact(Manifest()));  // declared order, not canonical
  EXPECT_EQ(rec.Sig.V, 1);
  EXPECT_EQ(rec.Sig.Alg, "ed25519");
  EXPECT_EQ(rec.Sig.Signer, "usr_alice");
  EXPECT_EQ(rec.Sig.KeyID, "id-1");
  EXPECT_EQ(rec.Sig.Sig.size(), 64u);
  // Verify returns an empty Error on success, and an empty Error converts to false.
  EXPECT_FALSE(Verify(k.pub, rec.Payload, rec.Sig));
  // The signature is pure Ed25519 over the canonical bytes.
  auto canonical = Canonical(rec.Payload);
  ASSERT_TRUE(canonical.ok());
  EXPECT_TRUE(Ed25519Verify(k.pub, *canonical, rec.Sig.Sig));
}

// SignJSON's self-check verifies against the altered public half, so the failure wraps
// ErrBadSignature under the "produced a record that does not verify" text.
TEST(Sign, SelfCheckCatchesADamagedKey) {
  KeyPair k = MakeKey(2);
  k.priv[40] ^= 1;  // the public half no longer belongs to the seed
  auto rec = Sign(k.priv, "usr_alice", "id-1", Manifest());
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.err().text(), "signing: produced a record that does not verify: signature does not verify");
  EXPECT_TRUE(base::is(rec.err(), ErrBadSignature));
}

TEST(Sign, RefusesAKeyOfTheWrongLength) {
  const KeyPair k = MakeKey(3);
  // Only the 32-byte seed is passed; the length error comes before any self-check.
  SecretBytes seedOnly(k.priv.data(), 32);
  auto rec = Sign(seedOnly, "usr_alice", "id-1", Manifest());
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.err().text(), "signing: ed25519 private key must be 64 bytes, got 32");
}

TEST(Sign, RefusesAPayloadThatCannotBeCanonicalised) {
  const KeyPair k = MakeKey(3);
  // Canonical refuses duplicate names, and SignJSON passes that error through unwrapped.
  auto rec = SignJSON(k.priv, "usr_alice", "id-1", R"({"a":1,"a":2})");
  ASSERT_FALSE(rec.ok());
  EXPECT_TRUE(base::is(rec.err(), ErrNotCanonical));
}

TEST(Verify, SurvivesReindentingAndReordering) {
  const KeyPair k = MakeKey(4);
  auto rec = SignJSON(k.priv, "usr_alice", "id-1", R"({"type":"t","seq":1,"list":["a","b"]})");
  ASSERT_TRUE(rec.ok()) << rec.err().text();
  const char* same[] = {
      "{\n  \"type\": \"t\",\n  \"seq\": 1,\n  \"list\": [\n    \"a\",\n    \"b\"\n  ]\n}",
      R"({"list":["a","b"],"seq":1,"type":"t"})",
      R"({"seq":1.0,"type":"\u0074","list":["a","b"]})",
      R"({"seq":1e0,"type":"t","list":["\u0061","b"]})",
  };
  for (const char* p : same) EXPECT_FALSE(Verify(k.pub, p, rec->Sig)) << p;
  // Each of these changes content: another number, the array order, an extra member even if null,
  // a letter's case, or a number turned into a string.
  const char* changed[] = {
      R"({"type":"t","seq":2,"list":["a","b"]})",
      R"({"type":"t","seq":1,"list":["b","a"]})",
      R"({"type":"t","seq":1,"list":["a","b"],"extra":null})",
      R"({"type":"T","seq":1,"list":["a","b"]})",
      R"({"type":"t","seq":"1","list":["a","b"]})",
  };
  for (const char* p : changed) {
    const Error err = Verify(k.pub, p, rec->Sig);
    EXPECT_TRUE(base::is(err, ErrBadSignature)) << p;
    // A plain signature mismatch carries only the sentinel text, with no cause appended.
    EXPECT_EQ(err.text(), "signature does not verify") << p;
  }
}

TEST(Verify, ChecksInTheOrderGiven) {
  const KeyPair k = MakeKey(5);
  const Record rec = SignedManifest(k);
  // Each case gives the inputs and the expected text; sentinel names the error that base::is must
  // find in the chain.
  struct Case {
    const char* name;
    Envelope env;
    Bytes pub;
    std::string payload;
    std::string want;
    const Error* sentinel;
  };
  Envelope v2 = rec.Sig;
  v2.V = 2;
  Envelope otherAlg = rec.Sig;
  otherAlg.Alg = "Ed25519";
  Envelope short63 = rec.Sig;
  short63.Sig.resize(63);
  Envelope long65 = rec.Sig;
  long65.Sig.push_back(0);
  Envelope flipped = rec.Sig;
  flipped.Sig[10] ^= 0x20;
  Bytes shortPub(k.pub.begin(), k.pub.begin() + 31);
  // The cases follow Verify's check order. The 63-byte case pairs a short signature with a
  // non-JSON payload to show that lengths are checked before canonicalisation.
  const Case cases[] = {
      {"version 2", v2, k.pub, rec.Payload,
       "signature does not verify: unsupported signature v2/ed25519", &ErrBadSignature},
      // The version is checked before the payload is looked at.
      {"version 2, bad payload", v2, k.pub, "{",
       "signature does not verify: unsupported signature v2/ed25519", &ErrBadSignature},
      {"other alg", otherAlg, k.pub, rec.Payload,
       "signature does not verify: unsupported signature v1/Ed25519", &ErrBadSignature},
      {"63-byte signature", short63, k.pub, "not even json", "signature does not verify",
       &ErrBadSignature},
      {"65-byte signature", long65, k.pub, rec.Payload, "signature does not verify",
       &ErrBadSignature},
      {"31-byte key", rec.Sig, shortPub, rec.Payload, "signature does not verify",
       &ErrBadSignature},
      {"payload not JSON", rec.Sig, k.pub, "{\"type\":",
       "payload cannot be canonicalized: unexpected end of JSON input", &ErrNotCanonical},
      {"flipped signature bit", flipped, k.pub, rec.Payload, "signature does not verify",
       &ErrBadSignature},
      {"another signer's key", rec.Sig, MakeKey(6).pub, rec.Payload,
       "signature does not verify", &ErrBadSignature},
  };
  for (const auto& c : cases) {
    const Error err = Verify(c.pub, c.payload, c.env);
    // ASSERT stops at the first case that unexpectedly verifies, because the later checks on an
    // empty error would prove nothing.
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.text(), c.want) << c.name;
    EXPECT_TRUE(base::is(err, *c.sentinel)) << c.name;
  }
}

// Signer and key id are changed after signing, yet the record still verifies, because Verify reads
// neither.
TEST(Verify, DoesNotLookAtSignerOrKeyID) {
  const KeyPair k = MakeKey(7);
  Record rec = SignedManifest(k);
  rec.Sig.Signer = "usr_mallory";
  rec.Sig.KeyID = "deposit";
  EXPECT_FALSE(Verify(k.pub, rec.Payload, rec.Sig));
}

// Whitespace, member order and 1 versus 1.0 leave the digest unchanged, while a different value
// changes it.
TEST(Digest, IsTheSHA256OfTheCanonicalForm) {
  auto d = Digest(R"({ "b": 1, "a": 2 })");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "sha256:d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772");
  auto reordered = Digest(R"({"a":2.0,"b":1})");
  ASSERT_TRUE(reordered.ok());
  EXPECT_EQ(*reordered, *d);
  auto one = Digest(R"({"n":1})");
  auto oneDotZero = Digest(R"({"n":1.0})");
  ASSERT_TRUE(one.ok() && oneDotZero.ok());
  EXPECT_EQ(*one, *oneDotZero);
  auto changed = Digest(R"({"a":2,"b":3})");
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, *d);
  // Truncated input fails with an error carrying ErrNotCanonical.
  auto bad = Digest("[1,");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::is(bad.err(), ErrNotCanonical));
}

TEST(Unmarshal, ReadsWhatMarshalWrites) {
  const KeyPair k = MakeKey(8);
  const Record rec = SignedManifest(k);
  // Both encodings must read back. Payload equality is checked only for the compact one:
  // MarshalIndent re-spaces the payload and Unmarshal keeps those new bytes, which still verify
  // because whitespace is not canonical content.
  for (bool indent : {false, true}) {
    auto text = indent ? MarshalIndent(rec) : Marshal(rec);
    ASSERT_TRUE(text.ok()) << text.err().text();
    auto back = Unmarshal(*text);
    ASSERT_TRUE(back.ok()) << back.err().text();
    EXPECT_EQ(back->Sig.V, 1);
    EXPECT_EQ(back->Sig.Alg, "ed25519");
    EXPECT_EQ(back->Sig.Signer, "usr_alice");
    EXPECT_EQ(back->Sig.KeyID, "id-1");
    EXPECT_EQ(back->Sig.Sig, rec.Sig.Sig);
    EXPECT_FALSE(Verify(k.pub, back->Payload, back->Sig));
    if (!indent) {
      EXPECT_EQ(back->Payload, rec.Payload);
    }
  }
}

TEST(Marshal, MemberOrderAndIndentation) {
  Record rec;
  // The space after the comma disappears in the compact output, while strings and numbers stay as
  // written.
  rec.Payload = R"({"type":"t", "list":[],"o":{}})";
  // Marshal does not check the signature's length, so three bytes are enough here; they encode as
  // "AQID".
  rec.Sig = {1, "ed25519", "usr_a", "id-1", Bytes{1, 2, 3}};
  auto compact = Marshal(rec);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact,
            R"({"payload":{"type":"t","list":[],"o":{}},"sig":{"v":1,"alg":"ed25519","signer":"usr_a","keyId":"id-1","sig":"AQID"}})");
  auto indented = MarshalIndent(rec);
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(*indented,
            "{\n"
            "  \"payload\": {\n"
            "    \"type\": \"t\",\n"
            "    \"list\": [],\n"
            "    \"o\": {}\n"
            "  },\n"
            "  \"sig\": {\n"
            "    \"v\": 1,\n"
            "    \"alg\": \"ed25519\",\n"
            "    \"signer\": \"usr_a\",\n"
            "    \"keyId\": \"id-1\",\n"
            "    \"sig\": \"AQID\"\n"
            "  }\n"
            "}");
  // A payload that does not parse fails Marshal, and so does a signer holding the byte 0xFF, which
  // is not UTF-8.
  rec.Payload = "{not json";
  EXPECT_FALSE(Marshal(rec).ok());
  rec.Payload = "{}";
  rec.Sig.Signer = "\xff";
  EXPECT_FALSE(Marshal(rec).ok());
}

TEST(Unmarshal, KeepsThePayloadAsWritten) {
  auto rec = Unmarshal(R"({"sig":{"v":1},"payload": { "b" : 1.50,"a":"\u0041" } })");
  ASSERT_TRUE(rec.ok()) << rec.err().text();
  EXPECT_EQ(rec->Payload, R"({ "b" : 1.50,"a":"\u0041" })");
}

// Uppercase and mixed-case keys match through the case-insensitive fallback, and the unknown
// "extra" member is ignored.
TEST(Unmarshal, IsLenientAboutKeys) {
  auto rec = Unmarshal(
      R"({"Payload":{"a":1},"SIG":{"V":1,"Alg":"ed25519","Signer":"usr_a","KEYID":"id-1","Sig":"AQID"},"extra":[1,2]})");
  ASSERT_TRUE(rec.ok()) << rec.err().text();
  EXPECT_EQ(rec->Payload, R"({"a":1})");
  EXPECT_EQ(rec->Sig.V, 1);
  EXPECT_EQ(rec->Sig.Alg, "ed25519");
  EXPECT_EQ(rec->Sig.Signer, "usr_a");
  EXPECT_EQ(rec->Sig.KeyID, "id-1");
  EXPECT_EQ(rec->Sig.Sig, (Bytes{1, 2, 3}));
  // The exact name wins over a case-insensitive match.
  auto exact = Unmarshal(R"({"PAYLOAD":{"x":1},"payload":{"y":2}})");
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->Payload, R"({"y":2})");
  // A missing envelope leaves a zero one, which Verify refuses.
  auto bare = Unmarshal(R"({"payload":{"a":1}})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->Sig.V, 0);
  EXPECT_TRUE(base::is(Verify(MakeKey(1).pub, bare->Payload, bare->Sig), ErrBadSignature));
}

TEST(Unmarshal, AnswersHostileInputWithItsError) {
  const KeyPair k = MakeKey(9);
  const Record good = SignedManifest(k);
  const std::string sig64 = base::Base64Encode(good.Sig.Sig);
  // The last character before the padding with an unused low bit set: a
  // non-canonical spelling of the same 64 bytes.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string sigLoose = sig64;
  // A 64-byte signature fills 22 base64 groups, 88 characters ending in "==", so size-3 is the
  // last data character; it carries two data bits and four unused ones.
  char& last = sigLoose[sigLoose.size() - 3];
  // OR-ing 1 into the character's alphabet index sets the lowest of those unused bits.
  last = kAlphabet[kAlphabet.find(last) | 1];
  // An empty want means the input must be accepted. "AR==" differs from the accepted "AQ==" only
  // in a bit that the single byte leaves unused, and it is refused.
  struct Case {
    std::string in;
    std::string want;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"[]", "signing: not a signed record: cannot read a record from a JSON array"},
      {"\"x\"", "signing: not a signed record: cannot read a record from a JSON string"},
      {"", "signing: not a signed record: unexpected end of JSON input"},
      {"{\"payload\":{\"a\":1},", "signing: not a signed record: unexpected end of JSON input"},
      {"{}", "signing: record has no payload"},
      {"null", "signing: record has no payload"},
      {R"({"payload":null,"sig":{}})", "signing: record has no payload"},
      {R"({"sig":{"v":1}})", "signing: record has no payload"},
      {R"({"payload":{},"sig":"AQID"})",
       "signing: not a signed record: cannot read sig: expected an object, got string"},
      {R"({"payload":{},"sig":{"v":"1"}})",
       "signing: not a signed record: sig: cannot read v: expected an integer, got string"},
      {R"({"payload":{},"sig":{"v":1.0}})",
       "signing: not a signed record: sig: cannot read v: 1.0 is not a 64-bit integer"},
      {R"({"payload":{},"sig":{"v":99999999999999999999}})",
       "signing: not a signed record: sig: cannot read v: 99999999999999999999 is not a 64-bit integer"},
      {R"({"payload":{},"sig":{"alg":5}})",
       "signing: not a signed record: sig: cannot read alg: expected a string, got number"},
      {R"({"payload":{},"sig":{"signer":[]}})",
       "signing: not a signed record: sig: cannot read signer: expected a string, got array"},
      {R"({"payload":{},"sig":{"keyId":{}}})",
       "signing: not a signed record: sig: cannot read keyId: expected a string, got object"},
      {R"({"payload":{},"sig":{"sig":true}})",
       "signing: not a signed record: sig: cannot read sig: expected a string, got boolean"},
      {R"({"payload":{},"sig":{"sig":"AQI"}})",
       "signing: not a signed record: sig: cannot read sig: illegal encoded data"},
      {R"({"payload":{},"sig":{"sig":"AQ=="}})", ""},  // canonical: accepted
      {R"({"payload":{},"sig":{"sig":"AR=="}})",
       "signing: not a signed record: sig: cannot read sig: illegal encoded data"},
      {"{\"payload\":{},\"sig\":{\"sig\":\"" + sigLoose + "\"}}",
       "signing: not a signed record: sig: cannot read sig: illegal encoded data"},
      {R"({"payload":{},"payload":{}})",
       "signing: not a signed record: duplicate member name \"payload\" at offset 14"},
      {R"({"payload":{"a":1,"a":2},"sig":{}})",
       "signing: not a signed record: duplicate member name \"a\" at offset 18"},
      {R"({"payload":{},"sig":{"v":1,"v":2}})",
       "signing: not a signed record: duplicate member name \"v\" at offset 27"},
      {"{\"payload\":\"\xff\"}", "signing: not a signed record: invalid UTF-8 in string at offset 12"},
  };
  // Duplicate offsets point at the opening quote of the repeated name, e.g. 14 in
  // {"payload":{},"payload":{}}; the UTF-8 offset 12 is the 0xFF byte itself.
  for (const auto& c : cases) {
    auto rec = Unmarshal(c.in);
    if (c.want.empty()) {
      EXPECT_TRUE(rec.ok()) << c.in << ": " << rec.err().text();
      continue;
    }
    ASSERT_FALSE(rec.ok()) << c.in;
    EXPECT_EQ(rec.err().text(), c.want) << c.in;
  }
}

TEST(Unmarshal, EveryTruncationOfARecordIsRefused) {
  const KeyPair k = MakeKey(10);
  auto text = MarshalIndent(SignedManifest(k));
  ASSERT_TRUE(text.ok());
  // Every strict prefix lacks at least the final closing brace, so none of them parses; n 0 is the
  // empty input.
  for (size_t n = 0; n < text->size(); n++) {
    auto rec = Unmarshal(std::string_view(*text).substr(0, n));
    ASSERT_FALSE(rec.ok()) << n;
    // rfind from position 0 checks only that the error text starts with the prefix.
    EXPECT_EQ(rec.err().text().rfind("signing: not a signed record: ", 0), 0u)
        << n << ": " << rec.err().text();
  }
}

TEST(Verify, TamperedRecordsAreRefused) {
  const KeyPair k = MakeKey(11);
  auto text = Marshal(SignedManifest(k));
  ASSERT_TRUE(text.ok());
  // Change one character inside the payload's values at a time: each
  // change that still parses must fail to verify.
  const size_t payloadEnd = text->find(",\"sig\":");
  int tried = 0;
  for (size_t i = std::string("{\"payload\":").size(); i < payloadEnd; i++) {
    std::string t = *text;
    const char c = t[i];
    // Only letters and digits change, so quotes and punctuation stay in place and most variants
    // still parse.
    if (!std::isalnum(static_cast<unsigned char>(c))) continue;
    // Each character steps within its class, e.g. 'a' becomes 'b'; 'z', '9' and 'Z' step down
    // instead.
    t[i] = c == 'z' ? 'y' : c == '9' ? '8' : c == 'Z' ? 'Y' : static_cast<char>(c + 1);
    auto rec = Unmarshal(t);
    // Variants the strict reader refuses are skipped; only those that read back count as tried.
    if (!rec.ok()) continue;
    tried++;
    const Error err = Verify(k.pub, rec->Payload, rec->Sig);
    // Either sentinel counts as a refusal, since a variant may already fail canonicalisation
    // before its signature is checked.
    EXPECT_TRUE(base::is(err, ErrBadSignature) || base::is(err, ErrNotCanonical))
        << i << ": " << t;
  }
  // The count guards against the loop silently testing almost nothing.
  EXPECT_GT(tried, 100);
}

// Wycheproof's Ed25519 vectors, through the primitive Verify uses.
TEST(Ed25519, WycheproofVectors) {
  const std::string path = std::string(VAULT_TESTDATA_DIR) + "/wycheproof/ed25519_test.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing test vector " << path;
  std::ostringstream s;
  s << in.rdbuf();
  auto doc = base::ParseJson(s.str());
  ASSERT_TRUE(doc.ok()) << doc.err().text();
  int valid = 0, invalid = 0;
  for (const auto& group : (*doc)["testGroups"]) {
    auto pub = base::HexDecode(group["publicKey"]["pk"].get<std::string>());
    ASSERT_TRUE(pub.ok());
    for (const auto& t : group["tests"]) {
      const int id = t["tcId"].get<int>();
      auto msg = base::HexDecode(t["msg"].get<std::string>());
      auto sig = base::HexDecode(t["sig"].get<std::string>());
      ASSERT_TRUE(msg.ok()) << id;
      // Some invalid vectors carry signatures of odd hex length.
      const Bytes sigBytes = sig.ok() ? *sig : Bytes{};
      // Ed25519Verify must refuse an empty signature just as it refuses every vector marked
      // invalid.
      const bool ok = Ed25519Verify(*pub, base::AsView(*msg), sigBytes);
      const std::string result = t["result"].get<std::string>();
      if (result == "valid") {
        EXPECT_TRUE(ok) << "tcId " << id;
        valid++;
      } else {
        // Any result other than valid or invalid stops the test.
        ASSERT_EQ(result, "invalid") << "tcId " << id;
        EXPECT_FALSE(ok) << "tcId " << id;
        invalid++;
      }
    }
  }
  // The counts must match the vector file exactly, so a truncated or altered file is noticed.
  EXPECT_EQ(valid, 88);
  EXPECT_EQ(invalid, 63);
}

TEST(Ed25519, SignMatchesRFC8032) {
  // RFC 8032, section 7.1, test 2 (one-byte message 0x72).
  auto seed = base::HexDecode("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  auto pub = base::HexDecode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  ASSERT_TRUE(seed.ok() && pub.ok());
  // The 64-byte private key is assembled as seed followed by public key, the layout Ed25519Sign
  // expects.
  SecretBytes priv(seed->data(), seed->size());
  priv.append(pub->data(), pub->size());
  auto sig = Ed25519Sign(priv, "\x72");
  ASSERT_TRUE(sig.ok());
  // Ed25519 signing is deterministic, so the signature must equal the published one byte for byte.
  EXPECT_EQ(base::HexEncode(*sig),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(Ed25519Verify(*pub, "\x72", *sig));
  // A one-byte change to the message must make the check fail.
  EXPECT_FALSE(Ed25519Verify(*pub, "\x73", *sig));
}

}  // namespace
}  // namespace vault::signing
