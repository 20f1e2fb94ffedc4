/*
 * Tests the vcrypto package through its public functions. It covers the profile table, passphrase
 * and HKDF derivations against fixed expected values, sealed-box and age-wrap round trips and
 * refusals, the strict age header check, fingerprints, invite helpers, randomness and zeroing.
 * Table-driven cases build each bad input by mutating a copy of a good one, so a failure names its
 * case. Many tests pin exact error texts, so rewording an error breaks them.
 */
#include "vcrypto/vcrypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "base/encoding.h"
#include "vcrypto/age/format.h"
#include "vcrypto/random_internal.h"

namespace vault::vcrypto {
namespace {

using base::Bytes;
using base::Error;
using base::SecretBytes;

// Views SecretBytes as a std::string so plaintexts can be compared with EXPECT_EQ.
std::string Str(const SecretBytes& s) { return std::string(s.view()); }

// --- profiles ---------------------------------------------------------------

TEST(Profile, TableHoldsTheThreeProfiles) {
  struct Case {
    std::string name;
    uint32_t mem, time;
    uint8_t par;
    bool readOnly;
  } cases[] = {
      {"argon2id-v1-desktop", 262144, 3, 4, false},
      {"argon2id-v1-mobile", 65536, 4, 2, false},
      {"argon2id-v1-legacy-min", 19456, 2, 1, true},
  };
  // Pins the count at three, so adding a profile without adding a case here fails.
  EXPECT_EQ(Profiles().size(), 3u);
  for (const Case& c : cases) {
    base::Result<Profile> p = LookupProfile(c.name);
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(p->Name, c.name);
    EXPECT_EQ(p->MemoryKiB, c.mem);
    EXPECT_EQ(p->Time, c.time);
    EXPECT_EQ(p->Parallelism, c.par);
    EXPECT_EQ(p->ReadOnly, c.readOnly);
  }
  EXPECT_EQ(kDefaultProfile, "argon2id-v1-desktop");
}

TEST(Profile, UnknownNameIsRefusedWithQuotedName) {
  // The name contains quotes, so the expected text shows base::Quote escaping them with
  // backslashes.
  base::Result<Profile> p = LookupProfile("argon2id-v2 \"fast\"");
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(base::is(p.err(), ErrUnknownProfile));
  EXPECT_EQ(p.err().text(), "unknown argon2id profile: \"argon2id-v2 \\\"fast\\\"\"");
}

// --- key derivation ---------------------------------------------------------

const Bytes kSalt = base::ToBytes("0123456789abcdef");

// The cheapest built-in profile keeps the Argon2 runs short. Its parameters match the argon2
// command line quoted below.
Profile Fast() { return *LookupProfile("argon2id-v1-legacy-min"); }

TEST(DeriveMasterKey, ComposedAndDecomposedFormsAgree) {
  // "é" as one code point and as "e" + combining acute; "ﬁ" ligature and "fi".
  struct Case {
    std::string a, b;
  } cases[] = {
      {"caf\xc3\xa9", "cafe\xcc\x81"},
      {"\xef\xac\x81sh", "fish"},
      {"\xe2\x91\xa0", "1"},
  };
  // Each pair must derive the same 32-byte key, which holds only if the passphrase is normalised
  // before hashing.
  for (const Case& c : cases) {
    auto a = DeriveMasterKey(c.a, kSalt, Fast());
    auto b = DeriveMasterKey(c.b, kSalt, Fast());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_TRUE(*a == *b) << c.b;
  }
  // A control case: dropping the accent must change the key, so normalisation does not simply
  // strip marks.
  auto other = DeriveMasterKey("cafe", kSalt, Fast());
  EXPECT_FALSE(*other == *DeriveMasterKey("caf\xc3\xa9", kSalt, Fast()));
}

TEST(DeriveMasterKey, InvalidUTF8IsHashedAsItIs) {
  // Bytes that are not UTF-8 are kept; the valid parts around them are
  // still normalised.
  auto a = DeriveMasterKey("\xff" "caf\xc3\xa9", kSalt, Fast());
  auto b = DeriveMasterKey("\xff" "cafe\xcc\x81", kSalt, Fast());
  auto c = DeriveMasterKey("caf\xc3\xa9", kSalt, Fast());
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
}

// "short" is 5 bytes, under the 8-byte minimum salt, so derivation fails with the argon2id prefix.
TEST(DeriveMasterKey, ShortSaltIsAnError) {
  auto k = DeriveMasterKey("pw", base::ToBytes("short"), Fast());
  ASSERT_FALSE(k.ok());
  EXPECT_THAT(k.err().text(), ::testing::StartsWith("vcrypto: argon2id: "));
}

TEST(DeriveKEK, SecretKeyMustBe16Bytes) {
  // The master key's content does not matter here; only the length of the secret key is checked.
  SecretBytes master(32);
  auto k = DeriveKEK(master, SecretBytes(32), "info");
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.err().text(), "vcrypto: secret key must be 16 bytes, got 32");
  ASSERT_TRUE(DeriveKEK(master, SecretBytes(16), "info").ok());
}

// Expected values below were computed with an independent HKDF (Python's
// hmac module), the reference argon2 command and a separate Ed25519
// implementation.

TEST(DeriveKEK, MatchesIndependentHKDF) {
  // Counting bytes 0..31 and 100..115 make the inputs easy to reproduce in an outside HKDF.
  Bytes master(32), sk(16);
  for (int i = 0; i < 32; ++i) master[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; ++i) sk[i] = static_cast<uint8_t>(100 + i);
  auto k = DeriveKEK(master, sk, "tavimoro/v1/unlock/passphrase|own_1|usr_abc");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(base::HexEncode(k->view()),
            "b94388e9a0fe52aaca009843599f4244deea1c40a330a6fedca6d44d31964bf1");
}

TEST(PassphraseKEK, BindsPassphraseSaltSecretKeyOwnerAndHolder) {
  Bytes sk(16);
  for (int i = 0; i < 16; ++i) sk[i] = static_cast<uint8_t>(100 + i);
  // Master key: echo -n "correct horse" | argon2 0123456789abcdef -id -t 2 -k 19456 -p 1
  auto k = PassphraseKEK("correct horse", kSalt, sk, Fast(), "own_1", "usr_abc");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(base::HexEncode(k->view()),
            "016d2a0c2918c68da716c341a72a95251e323e64557e5883a229390d0bc1fffb");

  // Recomputes with one input changed at a time. Each of the five changes must give a different
  // key.
  auto other = [&](std::string_view pw, const Bytes& salt, const Bytes& key, std::string_view owner,
                   std::string_view holder) {
    return *PassphraseKEK(pw, salt, key, Fast(), owner, holder);
  };
  Bytes sk2 = sk;
  // Flipping one bit of the secret key is enough to change the output.
  sk2[0] ^= 1;
  EXPECT_FALSE(other("correct horsE", kSalt, sk, "own_1", "usr_abc") == *k);
  EXPECT_FALSE(other("correct horse", base::ToBytes("0123456789abcdeX"), sk, "own_1", "usr_abc") == *k);
  EXPECT_FALSE(other("correct horse", kSalt, sk2, "own_1", "usr_abc") == *k);
  EXPECT_FALSE(other("correct horse", kSalt, sk, "own_2", "usr_abc") == *k);
  EXPECT_FALSE(other("correct horse", kSalt, sk, "own_1", "usr_abd") == *k);

  // A 15-byte secret key is refused with the same message DeriveKEK gives.
  auto bad = PassphraseKEK("pw", kSalt, SecretBytes(15), Fast(), "o", "h");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err().text(), "vcrypto: secret key must be 16 bytes, got 15");
}

// --- sealed boxes -----------------------------------------------------------

class SealTest : public ::testing::Test {
 protected:
  // Each test gets its own random 32-byte key. The AAD is fixed JSON text.
  SecretBytes key_ = Random(32);
  std::string aad_ = R"({"owner":"o","purpose":"item-meta","v":1})";
};

TEST_F(SealTest, RoundTrip) {
  // Empty, one-byte and 100000-byte plaintexts. The ciphertext is always the plaintext size plus
  // 16 tag bytes, and the empty case exercises the dummy output target in AeadOpen.
  for (std::string pt : {std::string(), std::string("x"), std::string(100000, 'q')}) {
    auto box = Seal(key_, pt, aad_);
    ASSERT_TRUE(box.ok());
    EXPECT_EQ(box->V, 1);
    EXPECT_EQ(box->Alg, "XC20P");
    EXPECT_EQ(box->N.size(), 24u);
    EXPECT_EQ(box->CT.size(), pt.size() + 16);
    auto out = Open(key_, aad_, *box);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(Str(*out), pt);
  }
}

// Two seals of the same input must differ in nonce, and therefore in ciphertext; equal nonces
// would mean nonce reuse under one key.
TEST_F(SealTest, FreshNonceEachTime) {
  auto a = Seal(key_, "same", aad_);
  auto b = Seal(key_, "same", aad_);
  EXPECT_NE(a->N, b->N);
  EXPECT_NE(a->CT, b->CT);
}

// Each case mutates copies of the key, the AAD or the box and expects ErrDecrypt. This includes
// the wrong nonce length and the 15-byte ciphertext, which Open reports as ErrDecrypt before any
// tag check.
TEST_F(SealTest, RefusesWhatDoesNotAuthenticate) {
  SealedBox box = *Seal(key_, "secret", aad_);
  struct Case {
    const char* name;
    std::function<void(SecretBytes&, std::string&, SealedBox&)> mutate;
  } cases[] = {
      {"other aad", [](SecretBytes&, std::string& a, SealedBox&) { a = R"({"purpose":"identity","v":1})"; }},
      {"empty aad", [](SecretBytes&, std::string& a, SealedBox&) { a.clear(); }},
      {"other key", [](SecretBytes& k, std::string&, SealedBox&) { k[0] ^= 1; }},
      {"flipped ct", [](SecretBytes&, std::string&, SealedBox& b) { b.CT[0] ^= 1; }},
      {"flipped tag", [](SecretBytes&, std::string&, SealedBox& b) { b.CT.back() ^= 0x80; }},
      {"flipped nonce", [](SecretBytes&, std::string&, SealedBox& b) { b.N[23] ^= 1; }},
      {"12-byte nonce", [](SecretBytes&, std::string&, SealedBox& b) { b.N.resize(12); }},
      {"no nonce", [](SecretBytes&, std::string&, SealedBox& b) { b.N.clear(); }},
      {"short ct", [](SecretBytes&, std::string&, SealedBox& b) { b.CT.resize(15); }},
      {"truncated ct", [](SecretBytes&, std::string&, SealedBox& b) { b.CT.pop_back(); }},
  };
  // Fresh copies for each case keep one mutation from leaking into the next.
  for (const Case& c : cases) {
    SecretBytes k = key_;
    std::string a = aad_;
    SealedBox b = box;
    c.mutate(k, a, b);
    auto out = Open(k, a, b);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_TRUE(base::is(out.err(), ErrDecrypt)) << c.name << ": " << out.err().text();
  }
}

// The comparison is exact and case-sensitive, and the message reports the box's own version and
// algorithm.
TEST_F(SealTest, UnsupportedVersionOrAlgorithm) {
  SealedBox box = *Seal(key_, "secret", aad_);
  SealedBox b = box;
  b.Alg = "XC20";
  EXPECT_EQ(Open(key_, aad_, b).err().text(), "vcrypto: unsupported sealed box v1/XC20");
  b = box;
  b.Alg = "xc20p";
  EXPECT_EQ(Open(key_, aad_, b).err().text(), "vcrypto: unsupported sealed box v1/xc20p");
  b = box;
  b.V = 2;
  EXPECT_EQ(Open(key_, aad_, b).err().text(), "vcrypto: unsupported sealed box v2/XC20P");
}

// The key-length error passes through unwrapped, carrying the chacha20poly1305 sentinel text for
// both Seal and Open.
TEST_F(SealTest, KeyMustBe32Bytes) {
  SecretBytes shortKey(16);
  EXPECT_EQ(Seal(shortKey, "x", aad_).err().text(), "chacha20poly1305: bad key length");
  SealedBox box = *Seal(key_, "x", aad_);
  EXPECT_EQ(Open(shortKey, aad_, box).err().text(), "chacha20poly1305: bad key length");
}

// OrderedJson fixes the member order v, alg, n, ct, so the compact text can be compared whole.
TEST_F(SealTest, JsonRoundTrip) {
  SealedBox box = *Seal(key_, "secret", aad_);
  std::string text = base::Compact(ToJson(box));
  EXPECT_EQ(text, R"({"v":1,"alg":"XC20P","n":")" + base::Base64Encode(box.N) + R"(","ct":")" +
                      base::Base64Encode(box.CT) + R"("})");
  SealedBox back;
  ASSERT_FALSE(FromJson(*base::ParseJson(text), &back));
  EXPECT_EQ(Str(*Open(key_, aad_, back)), "secret");

  // A truthy Error means failure. Bad base64, a string where an integer belongs, and a non-object
  // each fail.
  EXPECT_TRUE(FromJson(*base::ParseJson(R"({"v":1,"n":"not base64!"})"), &back));
  EXPECT_TRUE(FromJson(*base::ParseJson(R"({"v":"1"})"), &back));
  EXPECT_TRUE(FromJson(*base::ParseJson(R"([1])"), &back));
}

// --- age wraps --------------------------------------------------------------

class WrapTest : public ::testing::Test {
 protected:
  // Two fresh identities per test: one the wraps are made to, one that must be refused.
  age::X25519Identity id_ = age::X25519Identity::Generate();
  age::X25519Identity other_ = age::X25519Identity::Generate();
};

TEST_F(WrapTest, RoundTrip) {
  // Plaintexts of 0, 1, 32 and 1000 bytes. Each wrap must pass CheckSingleRecipient on its own and
  // open both with and without an expected recipient.
  for (size_t n : {size_t{0}, size_t{1}, size_t{32}, size_t{1000}}) {
    std::string pt(n, 'k');
    auto w = Wrap(id_.Recipient(), pt);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->V, 1);
    EXPECT_EQ(w->Alg, "age-v1");
    EXPECT_EQ(w->Recipient, id_.Recipient().String());
    EXPECT_EQ(w->RecipientFingerprint, Fingerprint(w->Recipient));
    EXPECT_FALSE(CheckSingleRecipient(w->Data));
    auto out = Unwrap(id_, w->Recipient, *w);
    ASSERT_TRUE(out.ok()) << out.err().text();
    EXPECT_EQ(Str(*out), pt);
    // The expected recipient is optional.
    EXPECT_TRUE(Unwrap(id_, "", *w).ok());
  }
}

// The identity could decrypt, yet a different expected recipient stops Unwrap. Only Recipient is
// compared, not the fingerprint.
TEST_F(WrapTest, WrongRecipientIsRefusedEvenIfDecryptable) {
  AgeWrap w = *Wrap(id_.Recipient(), "k");
  auto out = Unwrap(id_, other_.Recipient().String(), w);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::is(out.err(), ErrWrongRecipient));
  EXPECT_EQ(out.err().text(), "the wrap names a recipient other than the one expected");
  // The fingerprint field is not consulted.
  w.RecipientFingerprint = "nonsense";
  EXPECT_TRUE(Unwrap(id_, w.Recipient, w).ok());
}

TEST_F(WrapTest, WrongIdentityOrAlteredDataIsDecryptError) {
  AgeWrap w = *Wrap(id_.Recipient(), "key material");
  // Another identity gets past the header check but fails to decrypt, giving ErrDecrypt.
  EXPECT_TRUE(base::is(Unwrap(other_, "", w).err(), ErrDecrypt));
  // Flip one byte at a time in the payload and in the header MAC.
  std::string text(base::AsView(w.Data));
  // The offset just past the "--- " marker is the start of the header MAC. Positions inside it and
  // near the end of the payload are flipped.
  size_t mac = text.find("\n--- ") + 5;
  for (size_t pos : {mac, mac + 10, w.Data.size() - 1, w.Data.size() - 20}) {
    AgeWrap bad = w;
    bad.Data[pos] ^= 0x01;
    auto out = Unwrap(id_, "", bad);
    ASSERT_FALSE(out.ok()) << pos;
    // Depending on where the flipped byte lands, either a decrypt error or a header error is
    // accepted.
    EXPECT_TRUE(base::is(out.err(), ErrDecrypt) || base::is(out.err(), ErrMalformedHeader))
        << pos << ": " << out.err().text();
  }
}

TEST_F(WrapTest, TruncatedDataIsRefused) {
  AgeWrap w = *Wrap(id_.Recipient(), std::string(300, 'x'));
  // Every prefix shorter than the full file must fail. Which error appears depends on how much of
  // the header survives.
  for (size_t n = 0; n < w.Data.size(); ++n) {
    AgeWrap cut = w;
    cut.Data.resize(n);
    auto out = Unwrap(id_, "", cut);
    ASSERT_FALSE(out.ok()) << n;
    EXPECT_TRUE(base::is(out.err(), ErrDecrypt) || base::is(out.err(), ErrMalformedHeader) ||
                base::is(out.err(), ErrNotAge))
        << n << ": " << out.err().text();
  }
}

// An all-default wrap reports v0 and an empty algorithm.
TEST_F(WrapTest, UnsupportedVersionOrAlgorithm) {
  AgeWrap w = *Wrap(id_.Recipient(), "k");
  AgeWrap b = w;
  b.V = 2;
  EXPECT_EQ(Unwrap(id_, "", b).err().text(), "vcrypto: unsupported wrap v2/age-v1");
  b = w;
  b.Alg = "age-v2";
  EXPECT_EQ(Unwrap(id_, "", b).err().text(), "vcrypto: unsupported wrap v1/age-v2");
  b = AgeWrap();
  EXPECT_EQ(Unwrap(id_, "", b).err().text(), "vcrypto: unsupported wrap v0/");
}

// The data is swapped for a two-recipient file. Plain age decryption succeeds, showing that the
// refusal comes from the header check and not from the crypto.
TEST_F(WrapTest, TwoRecipientsAreRefusedBeforeDecryption) {
  std::vector<age::X25519Recipient> both = {id_.Recipient(), other_.Recipient()};
  AgeWrap w = *Wrap(id_.Recipient(), "k");
  w.Data = *age::Encrypt(both, "k");
  // Both identities could open the file; the wrap is refused all the same.
  ASSERT_TRUE(age::Decrypt(id_, w.Data).ok());
  auto out = Unwrap(id_, "", w);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::is(out.err(), ErrMultipleRecipients));
  EXPECT_EQ(out.err().text(),
            "the age file wraps to more than one recipient (DESIGN.md D3)");
}

// 70000 bytes of plaintext make an age file larger than the 65536 default. The cap is inclusive: a
// limit equal to the size passes and one byte less fails.
TEST_F(WrapTest, SizeCap) {
  AgeWrap w = *Wrap(id_.Recipient(), std::string(70000, 'x'));
  ASSERT_GT(w.Data.size(), 65536u);
  auto out = Unwrap(id_, "", w);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::is(out.err(), ErrTooLarge));
  EXPECT_EQ(out.err().text(), "envelope exceeds the size cap");
  // A caller may raise the cap.
  auto big = Unwrap(id_, "", w, 1 << 20);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->size(), 70000u);
  // Exactly at the cap is accepted.
  EXPECT_FALSE(CheckSingleRecipient(w.Data, w.Data.size()));
  EXPECT_TRUE(base::is(CheckSingleRecipient(w.Data, w.Data.size() - 1), ErrTooLarge));
}

TEST_F(WrapTest, JsonRoundTrip) {
  AgeWrap w = *Wrap(id_.Recipient(), "k");
  std::string text = base::Compact(ToJson(w));
  // Only the prefix is compared, because the data member holds base64 of the binary file.
  EXPECT_TRUE(text.starts_with(R"({"v":1,"alg":"age-v1","recipient":")" + w.Recipient +
                               R"(","recipientFingerprint":")" + w.RecipientFingerprint +
                               R"(","data":")"))
      << text;
  AgeWrap back;
  ASSERT_FALSE(FromJson(*base::ParseJson(text), &back));
  EXPECT_EQ(back.Data, w.Data);
  EXPECT_EQ(Str(*Unwrap(id_, w.Recipient, back)), "k");
}

// A header with the given stanza lines, a MAC line and some payload.
std::string File(const std::string& stanzas) {
  return "age-encryption.org/v1\n" + stanzas +
         "--- sBtSNjUyqdZPe+yVBLRg5P8QAVJBq9WuumeTnWJnhu0\n" + std::string(40, '\x01');
}
// One well-formed X25519 stanza: the type, one argument and a body line.
const std::string kStanza = "-> X25519 4wHvz2x9O1YVwqGLIyEPXnJI0j6IC1Z6hXn9mF6m7Tw\nYmFzZTY0\n";

// No stanza, extra stanzas, non-X25519 types and a lower-case type all map to
// ErrMultipleRecipients. Any scrypt stanza maps to ErrPassphraseStanza. An X25519 line with no
// arguments or two maps to ErrMalformedHeader, while an empty argument after the space still
// counts as one.
TEST(CheckSingleRecipient, StrictHeaderReading) {
  struct Case {
    const char* name;
    std::string data;
    Error want;  // success when empty
  } cases[] = {
      {"one X25519", File(kStanza), Error()},
      {"empty", "", ErrMalformedHeader},
      {"version line without LF", "age-encryption.org/v1", ErrNotAge},
      {"other version", "age-encryption.org/v2\n" + kStanza + "--- x\n", ErrNotAge},
      {"CRLF version line", "age-encryption.org/v1\r\n" + kStanza + "--- x\n", ErrNotAge},
      {"armoured", "-----BEGIN AGE ENCRYPTED FILE-----\nYWdlLWVuY3J5cHRpb24u\n", ErrNotAge},
      {"garbage", "hello world\n", ErrNotAge},
      {"version only", "age-encryption.org/v1\n", ErrMalformedHeader},
      {"no MAC line", "age-encryption.org/v1\n" + kStanza, ErrMalformedHeader},
      {"MAC line without LF", "age-encryption.org/v1\n" + kStanza + "--- abc", ErrMalformedHeader},
      {"no stanza", File(""), ErrMultipleRecipients},
      {"two X25519", File(kStanza + kStanza), ErrMultipleRecipients},
      {"X25519 and other", File(kStanza + "-> ssh-ed25519 abc def\nYmFzZTY0\n"), ErrMultipleRecipients},
      {"other only", File("-> ssh-rsa abc\nYmFzZTY0\n"), ErrMultipleRecipients},
      {"grease", File("-> x!-grease\n\n" + kStanza), ErrMultipleRecipients},
      {"lower-case type", File("-> x25519 abc\nYmFzZTY0\n"), ErrMultipleRecipients},
      {"scrypt", File("-> scrypt ajMFur+EJLGaohv/dLRGnw 18\nYmFzZTY0\n"), ErrPassphraseStanza},
      {"X25519 then scrypt", File(kStanza + "-> scrypt abc 18\nYmFzZTY0\n"), ErrPassphraseStanza},
      {"X25519 without argument", File("-> X25519\nYmFzZTY0\n"), ErrMalformedHeader},
      {"X25519 with two arguments", File("-> X25519 a b\nYmFzZTY0\n"), ErrMalformedHeader},
      {"X25519 with empty argument", File("-> X25519 \nYmFzZTY0\n"), Error()},
  };
  // A default Error is falsy, so an empty want means the check must pass.
  for (const Case& c : cases) {
    Error err = CheckSingleRecipient(c.data);
    if (!c.want) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_TRUE(base::is(err, c.want)) << c.name << ": got \"" << err.text() << "\"";
    }
  }
}

TEST(CheckSingleRecipient, SizeCapComesFirst) {
  // The first line plus 65537 bytes exceeds 65536. The same non-age input is ErrTooLarge under the
  // default cap and ErrNotAge once the cap admits it, so the size check runs before any parsing.
  std::string big = "not age at all\n" + std::string(65537, 'x');
  EXPECT_TRUE(base::is(CheckSingleRecipient(big), ErrTooLarge));
  EXPECT_TRUE(base::is(CheckSingleRecipient(big, big.size()), ErrNotAge));
}

// Unwrap passes the header check's sentinel texts through unchanged. A header that passes the
// check but fails to decrypt gives ErrDecrypt.
TEST(Unwrap, PassphraseAndArmouredFilesAreRefused) {
  age::X25519Identity id = age::X25519Identity::Generate();
  AgeWrap w;
  w.V = 1;
  w.Alg = "age-v1";
  w.Data = base::ToBytes(File("-> scrypt ajMFur+EJLGaohv/dLRGnw 18\nYmFzZTY0\n"));
  EXPECT_TRUE(base::is(Unwrap(id, "", w).err(), ErrPassphraseStanza));
  EXPECT_EQ(Unwrap(id, "", w).err().text(),
            "the age file carries a passphrase (scrypt) stanza, not a keyholder wrap");
  w.Data = base::ToBytes("-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n");
  EXPECT_EQ(Unwrap(id, "", w).err().text(), "not an age file");
  w.Data.clear();
  EXPECT_EQ(Unwrap(id, "", w).err().text(), "malformed age header");
  // A header that passes the check but does not decrypt.
  w.Data = base::ToBytes(File(kStanza));
  EXPECT_TRUE(base::is(Unwrap(id, "", w).err(), ErrDecrypt));
  EXPECT_EQ(Unwrap(id, "", w).err().text(),
            "could not decrypt: wrong key, wrong passphrase, or the record was altered");
}

// --- fingerprints -----------------------------------------------------------

TEST(Fingerprint, KnownValueAndShape) {
  // 18 bytes is a multiple of 3, so base64 gives exactly 24 characters with no padding.
  EXPECT_EQ(Fingerprint("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"),
            "aoBHc5goQPp+rjhHB5pTsLFA");
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 200; ++i) {
    std::string fp = Fingerprint(std::to_string(i));
    ASSERT_EQ(fp.size(), 24u);
    EXPECT_EQ(fp.find_first_not_of(alphabet), std::string::npos) << fp;
  }
  // The empty string still hashes to a full 24-character fingerprint.
  EXPECT_EQ(Fingerprint("").size(), 24u);
}

TEST(PairFingerprint, KnownValueAndShape) {
  EXPECT_EQ(PairFingerprint("owner-anchor", "age1abc"), "8472-c582-740b-72db-dfc0-8f54");
  // Swapping the two arguments must change the result, so their order matters.
  EXPECT_NE(PairFingerprint("a", "b"), PairFingerprint("b", "a"));
  for (int i = 0; i < 50; ++i) {
    EXPECT_THAT(PairFingerprint(std::to_string(i), "x"),
                ::testing::MatchesRegex("[0-9a-f]{4}(-[0-9a-f]{4}){5}"));
  }
}

// --- agents and invites -----------------------------------------------------

TEST(AgentKEK, KnownValueAndLengths) {
  // Shares of 32 ones and 32 twos. Swapping the shares or changing the item id must change the
  // key.
  Bytes a(32, 1), b(32, 2);
  auto k = AgentKEK(a, b, "itm_123");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(base::HexEncode(k->view()),
            "454b81d35ba7f3e55a5a02b34482278615b2432aa81a92b8659d3331eea30bad");
  EXPECT_FALSE(*AgentKEK(b, a, "itm_123") == *k);
  EXPECT_FALSE(*AgentKEK(a, b, "itm_124") == *k);
  // Any share that is not exactly 32 bytes, including both empty, fails with one message.
  for (auto [na, nb] : {std::pair{31, 32}, {32, 33}, {0, 0}, {64, 0}}) {
    auto bad = AgentKEK(Bytes(na), Bytes(nb), "itm_1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.err().text(), "agent shares must be 32 bytes each");
  }
}

TEST(InviteKey, KnownValuesPerPurpose) {
  Bytes secret(32);
  for (int i = 0; i < 32; ++i) secret[i] = static_cast<uint8_t>(i);
  // The same secret and invite id with different purposes give unrelated 64-byte keys, 128 hex
  // digits each.
  auto proof = InviteKey(secret, "invite-proof", "inv_0123");
  auto deposit = InviteKey(secret, "deposit-sign", "inv_0123");
  ASSERT_TRUE(proof.ok() && deposit.ok());
  EXPECT_EQ(base::HexEncode(proof->view()),
            "9ad64b240281bdb0a4a7b8e2d18678924fd9a61355d843c6b03118d2318ab6dc"
            "197a2a6b67146e076e84f0a8c0486acacab62a3a04c50d561246b1b462bb16c3");
  EXPECT_EQ(base::HexEncode(deposit->view()),
            "1887be017996069feca19a4b9f76c7aa4b5f426f5ecd9e1edd2837fc8d97877a"
            "5a9a6082a681705afba14fed35a2b95c5c2670f73f60745262e6a00961f75e4e");
  EXPECT_FALSE(*InviteKey(secret, "invite-proof", "inv_0124") == *proof);
}

TEST(InviteKey, Errors) {
  // A 31-byte secret and an empty invite id each fail with their own message.
  EXPECT_EQ(InviteKey(Bytes(31), "invite-proof", "inv_1").err().text(),
            "vcrypto: invite secret must be 32 bytes, got 31");
  EXPECT_EQ(InviteKey(Bytes(32), "invite-proof", "").err().text(),
            "vcrypto: invite key derivation needs an invite id");
}

TEST(NewInviteID, ShapeAndFreshness) {
  std::set<std::string> seen;
  // All 100 ids must match the shape and be distinct.
  for (int i = 0; i < 100; ++i) {
    std::string id = NewInviteID();
    EXPECT_THAT(id, ::testing::MatchesRegex("inv_[0-9a-f]{32}"));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(DecodeSecret, UnpaddedURLSafe32Bytes) {
  Bytes secret(32);
  // 0xf0 + i wraps past 0xff from i = 16, giving bytes 0xf0..0xff and then 0x00..0x0f.
  for (int i = 0; i < 32; ++i) secret[i] = static_cast<uint8_t>(0xf0 + i);  // gives - and _
  std::string text = base::Base64Encode(secret, base::Base64Variant::kRawURL);
  // 32 bytes are 256 bits; at 6 bits per character, rounded up, that makes 43 unpadded characters.
  ASSERT_EQ(text.size(), 43u);
  auto out = DecodeSecret(text);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->copy(), secret);

  std::string std = base::Base64Encode(secret, base::Base64Variant::kRawStd);
  ASSERT_NE(std, text);
  // Each of these is refused with the same message: added padding, the padded URL form, 31 and 33
  // bytes, the standard alphabet, empty text and a stray character.
  for (const std::string& bad :
       {text + "=", base::Base64Encode(secret, base::Base64Variant::kURL),
        base::Base64Encode(Bytes(31, 7), base::Base64Variant::kRawURL),
        base::Base64Encode(Bytes(33, 7), base::Base64Variant::kRawURL), std, std::string(),
        text.substr(0, 42) + "!"}) {
    auto r = DecodeSecret(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.err().text(), "the invite link's secret is malformed");
  }
}

// --- randomness and zeroing -------------------------------------------------

TEST(Random, LengthsAndDistinctness) {
  // A zero length is allowed and gives an empty buffer.
  EXPECT_EQ(Random(0).size(), 0u);
  EXPECT_EQ(Random(1).size(), 1u);
  EXPECT_EQ(Random(100000).size(), 100000u);
  // Two 32-byte draws colliding is negligibly likely, so equality would point to a broken source.
  EXPECT_FALSE(Random(32) == Random(32));
}

TEST(RandomDeathTest, FailingSourceStopsTheProcess) {
  // The regex anchors the message at the start of the dying process's stderr.
  EXPECT_DEATH(internal::RandomSourceFailed("Function not implemented"),
               "^vcrypto: random source unavailable: Function not implemented");
}

// Bytes, string and array keep their size and become zeros, while SecretBytes ends up empty.
TEST(Zero, OverwritesInPlace) {
  Bytes b = {1, 2, 3};
  Zero(b);
  EXPECT_EQ(b, Bytes({0, 0, 0}));
  std::string s = "key";
  Zero(s);
  EXPECT_EQ(s, std::string(3, '\0'));
  std::array<uint8_t, 4> a = {9, 9, 9, 9};
  Zero(a);
  EXPECT_EQ(a, (std::array<uint8_t, 4>{}));
  SecretBytes k = Random(16);
  Zero(k);
  EXPECT_TRUE(k.empty());
}

}  // namespace
}  // namespace vault::vcrypto
