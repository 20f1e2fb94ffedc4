/*
 * Tests the age code end to end with deterministic inputs. Key tests check the text forms against
 * the format's published key pair and random keys, and require every malformed key to fail with
 * ErrBadKey without echoing its text. The Bech32 tests round-trip data of many lengths and check
 * BIP 173 strings. Encryption tests cover chunk boundaries, several recipients and identities, and
 * partial output on a payload failure. Format tests check that Marshal reproduces parsed headers
 * and that ParseHeader refuses non-canonical ones.
 */
#include "vcrypto/age/age.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "vcrypto/age/bech32.h"
#include "vcrypto/age/format.h"
#include "vcrypto/age/stream.h"

namespace vault::vcrypto::age {
namespace {

using base::Bytes;
using base::SecretBytes;

// The example key pair published with the age v1 format.
constexpr char kSpecIdentity[] =
    "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
constexpr char kSpecRecipient[] = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";

TEST(Keys, SpecificationExample) {
  auto id = X25519Identity::Parse(kSpecIdentity);
  ASSERT_TRUE(id.ok()) << id.err().text();
  // The identity must derive exactly the published recipient, and both keys must print back to
  // their published text.
  EXPECT_EQ(id->Recipient().String(), kSpecRecipient);
  EXPECT_EQ(id->String(), kSpecIdentity);
  auto r = X25519Recipient::Parse(kSpecRecipient);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->String(), kSpecRecipient);
  EXPECT_TRUE(*r == id->Recipient());
}

TEST(Keys, GeneratedRoundTrip) {
  X25519Identity id = X25519Identity::Generate();
  std::string text = id.String();
  EXPECT_TRUE(text.starts_with("AGE-SECRET-KEY-1"));
  // 74 characters: the 15-character prefix, the '1' separator, 52 data characters for 256 bits at
  // 5 bits each (51.2, rounded up), and 6 checksum characters.
  EXPECT_EQ(text.size(), 74u);
  auto back = X25519Identity::Parse(text);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->Secret() == id.Secret());
  std::string r = id.Recipient().String();
  EXPECT_TRUE(r.starts_with("age1"));
  // 62 characters: "age", the '1' separator, 52 data characters and 6 checksum characters.
  EXPECT_EQ(r.size(), 62u);
  EXPECT_FALSE(X25519Identity::Generate().Secret() == id.Secret());
}

TEST(Keys, StrictParsing) {
  std::string id = kSpecIdentity, rc = kSpecRecipient;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::string flipped = id;
  // Changing one data character breaks the checksum.
  flipped[20] = flipped[20] == 'Q' ? 'P' : 'Q';
  std::string mixed = id;
  // Lower-casing one data character of an upper-case key makes the text mixed case, which Decode
  // refuses.
  mixed[30] = static_cast<char>(std::tolower(mixed[30]));
  // 31 bytes of data under the identity's prefix.
  std::string shortKey = upper(*bech32::Encode("age-secret-key-", Bytes(31, 1)));
  std::string longKey = upper(*bech32::Encode("age-secret-key-", Bytes(33, 1)));
  // Besides corrupted text, the list holds a lower-case identity, padded or truncated text, a
  // recipient given as an identity, and well-formed Bech32 with 31 or 33 bytes. It also holds text
  // where a longer prefix ending in "PQ-" steals the separator, so the checksum covers the wrong
  // split.
  for (const std::string& bad :
       {std::string(), lower(id), flipped, mixed, id + " ", " " + id, id + "\n", rc, shortKey,
        longKey, "AGE-SECRET-KEY-PQ-1" + id.substr(16), id.substr(0, id.size() - 1)}) {
    auto r = X25519Identity::Parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(base::is(r.err(), ErrBadKey));
    // The error never repeats the key.
    EXPECT_EQ(r.err().text().find("GFPYYSJZ"), std::string::npos) << r.err().text();
  }
  std::string rflipped = rc;
  // Breaks the recipient's checksum.
  rflipped[10] = rflipped[10] == 'q' ? 'p' : 'q';
  std::string shortRc = *bech32::Encode("age", Bytes(31, 1));
  // The last case drops the separator. The data alphabet has no '1', so no separator is left at
  // all. "agf" is valid Bech32 under the wrong prefix.
  for (const std::string& bad :
       {std::string(), upper(rc), rflipped, rc + " ", id, shortRc, "age1pq1" + rc.substr(4),
        *bech32::Encode("agf", Bytes(32, 1)), "age" + rc.substr(4)}) {
    auto r = X25519Recipient::Parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(base::is(r.err(), ErrBadKey));
  }
  // The length rule also holds when a secret is given directly, not only when parsed.
  EXPECT_FALSE(X25519Identity::FromSecret(Bytes(31)).ok());
}

TEST(Bech32, RoundTripsAnyLength) {
  for (size_t n : {0, 1, 5, 32, 100, 1200}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    auto text = bech32::Encode("hrp", data);
    ASSERT_TRUE(text.ok());
    auto d = bech32::Decode(*text);
    ASSERT_TRUE(d.ok()) << n;
    EXPECT_EQ(d->hrp, "hrp");
    EXPECT_EQ(d->data.copy(), data);
    // Every single-character change is caught.
    for (size_t i = 4; i < text->size(); ++i) {
      std::string bad = *text;
      bad[i] = bad[i] == 'q' ? 'p' : 'q';
      EXPECT_FALSE(bech32::Decode(bad).ok()) << n << " " << i;
    }
  }
  // Encode refuses upper-case and empty prefixes, which is why an identity is encoded in lower
  // case and upper-cased afterwards.
  EXPECT_FALSE(bech32::Encode("HRP", Bytes(1)).ok());
  EXPECT_FALSE(bech32::Encode("", Bytes(1)).ok());
}

TEST(Bech32, BIP173Strings) {
  // Valid strings of BIP 173 whose data is whole bytes.
  for (const char* ok : {"A12UEL5L", "a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                         "?1ezyfcl"}) {
    EXPECT_TRUE(bech32::Decode(ok).ok()) << ok;
  }
  // Invalid strings of BIP 173.
  for (const char* bad : {"pzry9x8gf2tvdw0s3jn54khce6mua7l", "x1b4n0q5v", "li1dgmt3",
                          "de1lg7wt\xff", "A1G7SGD8", "10a06t8", "1qzzfhee"}) {
    EXPECT_FALSE(bech32::Decode(bad).ok()) << bad;
  }
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Multiplying by an odd number and shifting gives bytes that change along the buffer, so any
  // chunk shifted or dropped shows.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) >> 3);
  return s;
}

TEST(EncryptDecrypt, ChunkBoundaries) {
  X25519Identity id = X25519Identity::Generate();
  for (size_t n : {size_t{0}, size_t{1}, kChunkSize - 1, kChunkSize, kChunkSize + 1,
                   2 * kChunkSize, 3 * kChunkSize + 17}) {
    std::string pt = Pattern(n);
    auto file = Encrypt(id.Recipient(), pt);
    ASSERT_TRUE(file.ok());
    // An empty plaintext still takes one final chunk. For n = kChunkSize + 1 this gives 2 chunks
    // and so 32 bytes of tags.
    size_t chunks = n == 0 ? 1 : (n + kChunkSize - 1) / kChunkSize;
    auto parsed = ParseHeader(*file);
    ASSERT_TRUE(parsed.ok());
    // The file is header, nonce, plaintext, and one 16-byte tag per chunk.
    EXPECT_EQ(file->size(), parsed->payloadOffset + kStreamNonceSize + n + 16 * chunks) << n;
    auto out = Decrypt(id, *file);
    ASSERT_TRUE(out.ok()) << n << ": " << out.err().text();
    EXPECT_EQ(out->view(), pt) << n;
  }
}

TEST(EncryptDecrypt, ManyRecipientsAndIdentities) {
  X25519Identity a = X25519Identity::Generate(), b = X25519Identity::Generate(),
                 c = X25519Identity::Generate();
  std::vector<X25519Recipient> rs = {a.Recipient(), b.Recipient()};
  Bytes file = *Encrypt(rs, "hello");
  EXPECT_EQ(Decrypt(a, file)->view(), "hello");
  EXPECT_EQ(Decrypt(b, file)->view(), "hello");
  EXPECT_TRUE(base::is(Decrypt(c, file).err(), ErrNoMatch));
  // c opens no stanza, which is not an error, so decryption goes on to b and succeeds.
  std::vector<X25519Identity> ids = {c, b};
  SecretBytes out;
  // The span form returns a null error on success.
  EXPECT_FALSE(Decrypt(ids, file, &out));
  EXPECT_EQ(out.view(), "hello");
  EXPECT_FALSE(Encrypt(std::vector<X25519Recipient>{}, "x").ok());
}

TEST(EncryptDecrypt, PayloadFailureKeepsWhatAuthenticated) {
  X25519Identity id = X25519Identity::Generate();
  std::string pt = Pattern(2 * kChunkSize + 100);
  Bytes file = *Encrypt(id.Recipient(), pt);
  // With 100 bytes in the third chunk, this byte lies in its tag, so only the first two chunks
  // authenticate.
  file[file.size() - 5] ^= 1;  // inside the third chunk
  SecretBytes out;
  std::vector<X25519Identity> ids = {id};
  base::Error err = Decrypt(ids, file, &out);
  EXPECT_TRUE(base::is(err, ErrPayload)) << err.text();
  EXPECT_EQ(out.view(), pt.substr(0, 2 * kChunkSize));
  // The convenience form releases nothing.
  EXPECT_TRUE(base::is(Decrypt(id, file).err(), ErrPayload));
}

TEST(Format, MarshalReproducesTheParsedHeader) {
  X25519Identity id = X25519Identity::Generate();
  Bytes file = *Encrypt(id.Recipient(), "x");
  auto parsed = ParseHeader(file);
  ASSERT_TRUE(parsed.ok());
  // Re-marshalling must give the exact header bytes, because the MAC is checked over the file as
  // read.
  EXPECT_EQ(Marshal(parsed->header), std::string(base::AsView(file).substr(0, parsed->payloadOffset)));
  // This ties Encrypt's MAC input, built by MarshalWithoutMAC, to the span Decrypt checks, taken
  // from macInputLength.
  EXPECT_EQ(MarshalWithoutMAC(parsed->header).size(), parsed->macInputLength);
}

TEST(Format, StanzaBodyLines) {
  // Bodies of 0, 47, 48 (a full line, then an empty one) and 96 bytes.
  for (size_t n : {0, 47, 48, 96, 100}) {
    Header h;
    Stanza s;
    s.Type = "test";
    s.Args = {"a", "b"};
    s.Body = Bytes(n, 0xab);
    h.Recipients.push_back(s);
    std::string text = Marshal(h);
    auto parsed = ParseHeader(text);
    ASSERT_TRUE(parsed.ok()) << n << ": " << parsed.err().text();
    const Stanza& got = parsed->header.Recipients.at(0);
    EXPECT_EQ(got.Type, "test");
    EXPECT_EQ(got.Args, s.Args);
    EXPECT_EQ(got.Body, s.Body);
    EXPECT_EQ(parsed->payloadOffset, text.size());
  }
}

TEST(Format, RefusesNonCanonicalHeaders) {
  // 43 characters is the unpadded base64 length of a 32-byte MAC.
  const std::string mac = "--- " + std::string(43, 'A') + "\n";
  const std::string v = "age-encryption.org/v1\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"no stanza", v + mac},
      {"padded body", v + "-> a\nYQ==\n" + mac},
      {"non-canonical body", v + "-> a\nYR\n" + mac},
      {"body line too long", v + "-> a\n" + std::string(68, 'A') + "\n" + mac},
      {"full line without a final line", v + "-> a\n" + std::string(64, 'A') + "\n" + mac},
      {"empty argument", v + "-> a  b\n\n" + mac},
      {"trailing blank", v + "-> a \n\n" + mac},
      {"no type", v + "->\n\n" + mac},
      {"no blank after arrow", v + "->a\n\n" + mac},
      {"non-ASCII argument", v + "-> a\xc3\xa9\n\n" + mac},
      {"CR in body", v + "-> a\nYQ\r\n" + mac},
      {"CRLF MAC line", v + "-> a\n\n--- " + std::string(43, 'A') + "\r\n"},
      {"short MAC", v + "-> a\n\n--- " + std::string(42, 'A') + "\n"},
      {"MAC without blank", v + "-> a\n\n---" + std::string(43, 'A') + "\n"},
      {"MAC with two blanks", v + "-> a\n\n---  " + std::string(43, 'A') + "\n"},
      {"MAC line without LF", v + "-> a\n\n--- " + std::string(43, 'A')},
      {"unknown line", v + "-> a\n\nhello\n" + mac},
      {"other version", "age-encryption.org/v2\n-> a\n\n" + mac},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    auto p = ParseHeader(c.text);
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_TRUE(base::is(p.err(), ErrHeader)) << c.name;
  }
}


// Found by fuzzing: unwrapping an X25519 stanza addressed to us read the
// identity's public key through a reference to a destroyed temporary. The
// file is the test kit's x25519 vector cut after its header.
TEST(Regression, StanzaForUsInHeaderOnlyFile) {
  auto id = X25519Identity::Parse(
      "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0");
  ASSERT_TRUE(id.ok());
  auto file = base::Base64Decode(
      "YWdlLWVuY3J5cHRpb24ub3JnL3YxCi0+IFgyNTUxOSBURWlGMHlwcXIrYnB2Y3FYTnlDVkpwTDdPdXdQZFZ3"
      "UEw3S1FFYkZET0NjCmhqYWJHWHdTTFE5YzNTNkx3MmkrUzJUdTJmaXdRSEhzbGJCTjZCNDFGTEUKLS0tIFd5"
      "SnA5Ri85Rk9aaDdnSmRoZXEyV0lKY3dIZ1ljOE5JVmgzZGR3aHJjTmcK");
  ASSERT_TRUE(file.ok());
  auto out = Decrypt(*id, *file);
  // The longer file below gets past the header and MAC, so the ErrHeader here comes from the
  // missing payload nonce.
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(base::is(out.err(), ErrHeader)) << out.err().text();
  // With a nonce and one empty final chunk appended it would decrypt only
  // under the real payload key: a payload failure, not a header one.
  Bytes longer = *file;
  // The added zero bytes are a nonce and a 16-byte tag of an empty final chunk, and they fail to
  // authenticate.
  longer.resize(longer.size() + kStreamNonceSize + 16, 0);
  EXPECT_TRUE(base::is(Decrypt(*id, longer).err(), ErrPayload));
}

}  // namespace
}  // namespace vault::vcrypto::age
