// Project Wycheproof vectors through this package's own wrappers: every
// `valid` case must give the expected output and every `invalid` case must
// be refused.
//
// `acceptable` cases (X25519 only): a result that is not all zeros must
// match the expected shared secret, as RFC 7748 defines X25519 for every
// input (twist points, non-canonical encodings); a result of all zeros
// (low-order public keys) must be refused, since age aborts on an all-zero
// shared secret and the wrapper enforces that for every caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "support/temp_dir.h"
#include "vcrypto/primitives.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {
namespace {

using base::Bytes;
using base::Json;

// A parse failure is recorded as a test failure, and an empty Json is returned. The caller's
// ASSERT on "testGroups" then ends that test.
Json LoadSuite(const std::string& name) {
  std::string path = std::string(VAULT_TESTDATA_DIR) + "/wycheproof/" + name;
  std::string text = testing::ReadFileOrDie(path);
  base::Result<Json> j = base::ParseJson(text);
  EXPECT_TRUE(j.ok()) << path;
  return j.ok() ? *j : Json();
}

Bytes Hex(const Json& t, const char* key) {
  // `at` requires the key to be present in the vector. A hex decode failure is recorded, and empty
  // bytes are returned in its place.
  base::Result<Bytes> b = base::HexDecode(t.at(key).get<std::string>());
  EXPECT_TRUE(b.ok()) << key;
  return b.ok() ? *b : Bytes();
}

std::string Hex(ByteView b) { return base::HexEncode(b.str()); }

// Counts the result kinds in one suite. The destructor prints the totals when the test body
// returns, including an early return from a failed ASSERT.
struct Tally {
  const char* suite;
  int valid = 0, invalid = 0, acceptable = 0;
  void Count(const std::string& result) {
    if (result == "valid") ++valid;
    else if (result == "invalid") ++invalid;
    else if (result == "acceptable") ++acceptable;
    else ADD_FAILURE() << "unknown result " << result;
  }
  ~Tally() {
    std::printf("wycheproof %s: %d valid, %d invalid, %d acceptable\n", suite, valid, invalid,
                acceptable);
  }
};

// Both AEADs share a file layout; `xchacha` also runs Open of the sealed
// box on the same vectors.
void RunAead(const char* file, bool xchacha) {
  Json suite = LoadSuite(file);
  ASSERT_TRUE(suite.contains("testGroups"));
  Tally tally{file};
  for (const Json& g : suite["testGroups"]) {
    for (const Json& t : g["tests"]) {
      std::string result = t["result"];
      tally.Count(result);
      int id = t["tcId"];
      Bytes key = Hex(t, "key"), iv = Hex(t, "iv"), aad = Hex(t, "aad"), msg = Hex(t, "msg"),
            ct = Hex(t, "ct"), tag = Hex(t, "tag");
      // The Open functions take the ciphertext with the tag appended, so `sealed` is ct || tag.
      Bytes sealed = ct;
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      auto open = xchacha ? XChaCha20Poly1305Open(key, iv, sealed, aad)
                          : ChaCha20Poly1305Open(key, iv, sealed, aad);
      if (result == "valid") {
        ASSERT_TRUE(open.ok()) << file << " #" << id << ": " << open.err().text();
        EXPECT_EQ(open->copy(), msg) << file << " #" << id;
        // Valid vectors also require Seal to reproduce exactly the same ct || tag from the same
        // key, nonce, message and aad.
        auto seal = xchacha ? XChaCha20Poly1305Seal(key, iv, msg, aad)
                            : ChaCha20Poly1305Seal(key, iv, msg, aad);
        ASSERT_TRUE(seal.ok());
        EXPECT_EQ(*seal, sealed) << file << " #" << id;
      } else {
        EXPECT_FALSE(open.ok()) << file << " #" << id << " " << t["comment"];
        // Invalid vectors whose nonce is the wrong length for the cipher (24 bytes for XChaCha, 12
        // for ChaCha) must also be refused by Seal with ErrBadNonceLength. Other invalid vectors
        // are checked only on the Open side.
        if (iv.size() != (xchacha ? 24u : 12u)) {
          auto seal = xchacha ? XChaCha20Poly1305Seal(key, iv, msg, aad)
                              : ChaCha20Poly1305Seal(key, iv, msg, aad);
          EXPECT_TRUE(base::is(seal.err(), ErrBadNonceLength)) << file << " #" << id;
        }
      }
      if (xchacha) {
        SealedBox box;
        // Wraps the same vector in a version-1 "XC20P" sealed box, so Open of the box must agree
        // with the raw AEAD. Refused boxes must surface ErrDecrypt specifically.
        box.V = 1;
        box.Alg = "XC20P";
        box.N = iv;
        box.CT = sealed;
        auto out = Open(key, aad, box);
        if (result == "valid") {
          ASSERT_TRUE(out.ok()) << "#" << id;
          EXPECT_EQ(out->copy(), msg);
        } else {
          ASSERT_FALSE(out.ok()) << "#" << id;
          EXPECT_TRUE(base::is(out.err(), ErrDecrypt));
        }
      }
    }
  }
}

TEST(Wycheproof, ChaCha20Poly1305) { RunAead("chacha20_poly1305_test.json", false); }

TEST(Wycheproof, XChaCha20Poly1305AndSealedBox) {
  RunAead("xchacha20_poly1305_test.json", true);
}

TEST(Wycheproof, HKDFSHA256) {
  Json suite = LoadSuite("hkdf_sha256_test.json");
  ASSERT_TRUE(suite.contains("testGroups"));
  Tally tally{"hkdf_sha256"};
  for (const Json& g : suite["testGroups"]) {
    for (const Json& t : g["tests"]) {
      std::string result = t["result"];
      tally.Count(result);
      int id = t["tcId"];
      // The requested output length comes from the vector's "size". Invalid vectors, such as
      // over-long outputs, must be refused.
      auto okm = HKDFSHA256(Hex(t, "ikm"), Hex(t, "salt"), Hex(t, "info"), t["size"].get<size_t>());
      if (result == "valid") {
        ASSERT_TRUE(okm.ok()) << "#" << id;
        EXPECT_EQ(Hex(*okm), t["okm"].get<std::string>()) << "#" << id;
      } else {
        EXPECT_FALSE(okm.ok()) << "#" << id;
      }
    }
  }
}

TEST(Wycheproof, HMACSHA256) {
  Json suite = LoadSuite("hmac_sha256_test.json");
  ASSERT_TRUE(suite.contains("testGroups"));
  Tally tally{"hmac_sha256"};
  for (const Json& g : suite["testGroups"]) {
    // "tagSize" is in bits, and only its leading bytes of the 32-byte MAC are compared. For
    // example, tagSize 128 compares the first 16 bytes.
    size_t tagBytes = g["tagSize"].get<size_t>() / 8;
    for (const Json& t : g["tests"]) {
      std::string result = t["result"];
      tally.Count(result);
      int id = t["tcId"];
      std::array<uint8_t, 32> mac = HMACSHA256(Hex(t, "key"), Hex(t, "msg"));
      bool match = Hex(ByteView(mac.data(), tagBytes)) == t["tag"].get<std::string>();
      // HMAC has no failure path, so an invalid vector passes only when its tag does not match the
      // truncated MAC.
      EXPECT_EQ(match, result == "valid") << "#" << id;
    }
  }
}

TEST(Wycheproof, X25519) {
  Json suite = LoadSuite("x25519_test.json");
  ASSERT_TRUE(suite.contains("testGroups"));
  Tally tally{"x25519"};
  for (const Json& g : suite["testGroups"]) {
    ASSERT_EQ(g["curve"], "curve25519");
    for (const Json& t : g["tests"]) {
      std::string result = t["result"];
      tally.Count(result);
      int id = t["tcId"];
      Bytes shared = Hex(t, "shared");
      auto got = X25519(Hex(t, "private"), Hex(t, "public"));
      // The expected secret is compared against an all-zero buffer of the same length, which marks
      // the low-order public-key cases.
      bool zero = shared == Bytes(shared.size(), 0);
      // Invalid vectors and all-zero acceptable vectors must fail. Valid vectors and nonzero
      // acceptable vectors must succeed and match the expected secret.
      if (result == "invalid" || (result == "acceptable" && zero)) {
        EXPECT_FALSE(got.ok()) << "#" << id;
      } else {
        ASSERT_TRUE(got.ok()) << "#" << id << " " << t["comment"];
        EXPECT_EQ(got->copy(), shared) << "#" << id;
      }
    }
  }
}

}  // namespace
}  // namespace vault::vcrypto
