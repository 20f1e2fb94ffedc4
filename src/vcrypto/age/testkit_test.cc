// The C2SP age test kit: every X25519, header, HMAC and STREAM vector must
// give exactly its expected outcome. Vectors for recipient types this
// package does not implement (scrypt, ML-KEM hybrid, plugins, tagged) and
// for ASCII armour are skipped by name and reported as skipped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "support/temp_dir.h"
#include "vcrypto/age/age.h"
#include "vcrypto/primitives.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto::age {
namespace {

namespace fs = std::filesystem;

// VAULT_TESTDATA_DIR is a macro naming the test data root.
std::string KitDir() { return std::string(VAULT_TESTDATA_DIR) + "/age-testkit"; }

// The vectors present when this test was written; the directory listing
// must still contain them all.
constexpr size_t kExpectedVectors = 143;

bool Unsupported(const std::string& name) {
  // Matches on the start of the file name, so every vector whose name begins with any of these
  // prefixes is skipped.
  for (const char* prefix : {"armor", "scrypt", "hybrid", "plugin", "tag", "p256tag", "mlkem"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> VectorNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // Passing an error code makes a missing directory give an empty list instead of an exception,
  // and AllVectorsPresent then fails on the count.
  for (const auto& e : fs::directory_iterator(KitDir(), ec)) {
    std::string n = e.path().filename().string();
    if (n != "README.md") names.push_back(n);
  }
  // Sorted so the parameterised tests keep a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

struct Vector {
  // A multimap, since a vector may list several identity lines.
  std::multimap<std::string, std::string> fields;
  std::string file;
  // Returns the first value stored for `k`, or an empty string when the field is absent.
  std::string get(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? std::string() : it->second;
  }
};

// Inflates in 64 KiB steps until inflate stops returning Z_OK; anything but a clean Z_STREAM_END
// is recorded as a test failure.
std::string Inflate(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

Vector Load(const std::string& name) {
  std::string raw = testing::ReadFileOrDie(KitDir() + "/" + name);
  Vector v;
  size_t pos = 0;
  while (true) {
    size_t nl = raw.find('\n', pos);
    if (nl == std::string::npos) {
      ADD_FAILURE() << name << ": no blank line after the vector header";
      return v;
    }
    std::string line = raw.substr(pos, nl - pos);
    pos = nl + 1;
    // The vector header ends at the first empty line, and everything after it is the file bytes.
    if (line.empty()) break;
    size_t colon = line.find(": ");
    // Lines without ": " are ignored.
    if (colon != std::string::npos) v.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  v.file = raw.substr(pos);
  // Only the value "zlib" triggers decompression.
  if (v.get("compressed") == "zlib") v.file = Inflate(v.file);
  return v;
}

// Hex SHA-256 of the output, compared with the vector's payload field.
std::string PayloadHash(const base::SecretBytes& out) {
  std::array<uint8_t, 32> sum = SHA256(out);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

TEST(TestKit, AllVectorsPresent) {
  std::vector<std::string> names = VectorNames();
  ASSERT_EQ(names.size(), kExpectedVectors) << "age test kit missing or changed at " << KitDir();
  size_t run = std::count_if(names.begin(), names.end(), [](auto& n) { return !Unsupported(n); });
  size_t skipped = names.size() - run;
  std::printf("age test kit: %zu vectors, %zu run, %zu skipped (unsupported recipient types or armour)\n",
              names.size(), run, skipped);
  // Of the 143 vectors, exactly 67 must be runnable, leaving 76 skipped by name.
  EXPECT_EQ(run, 67u);
}

class TestKit : public ::testing::TestWithParam<std::string> {};

TEST_P(TestKit, Vector) {
  const std::string& name = GetParam();
  if (Unsupported(name)) GTEST_SKIP() << "recipient type or armour not implemented";
  Vector v = Load(name);
  // These two checks make a vector that the name filter missed fail instead of running.
  ASSERT_NE(v.get("armored"), "yes") << "armoured vector not skipped by name";
  ASSERT_TRUE(v.get("passphrase").empty()) << "passphrase vector not skipped by name";

  std::vector<X25519Identity> ids;
  // Every identity line is parsed, and one that fails to parse fails the vector.
  for (auto [it, end] = v.fields.equal_range("identity"); it != end; ++it) {
    auto id = X25519Identity::Parse(it->second);
    ASSERT_TRUE(id.ok()) << it->second;
    ids.push_back(std::move(*id));
  }
  const std::string expect = v.get("expect");
  const std::string payload = v.get("payload");

  base::SecretBytes out;
  base::Error err = Decrypt(ids, v.file, &out);
  if (expect == "success") {
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(PayloadHash(out), payload);
  } else if (expect == "payload failure") {
    // For a payload failure, the plaintext released before the failing chunk must still match the
    // expected hash.
    EXPECT_TRUE(base::is(err, ErrPayload)) << err.text();
    EXPECT_EQ(PayloadHash(out), payload);
  } else if (expect == "header failure") {
    EXPECT_TRUE(base::is(err, ErrHeader)) << err.text();
    // Header-level failures must release no plaintext.
    EXPECT_TRUE(out.empty());
  } else if (expect == "HMAC failure") {
    EXPECT_TRUE(base::is(err, ErrHeaderMAC)) << err.text();
    EXPECT_TRUE(out.empty());
  } else if (expect == "no match") {
    EXPECT_TRUE(base::is(err, ErrNoMatch)) << err.text();
    EXPECT_TRUE(out.empty());
  } else {
    FAIL() << "unknown expectation " << expect;
  }

  // The same file as a wrap: never opens unless the kit says it decrypts
  // and the strict single-recipient check lets it through.
  AgeWrap w;
  w.V = 1;
  w.Alg = "age-v1";
  w.Data = base::ToBytes(v.file);
  // A cap one byte above the file size, so the cap never refuses the wrap on its own.
  const size_t noCap = v.file.size() + 1;
  // With no identity in the vector, a freshly generated identity is used, so unwrapping has no
  // identity from the vector to open it.
  auto unwrapped = Unwrap(ids.empty() ? X25519Identity::Generate() : ids[0], "", w, noCap);
  // A successful vector must unwrap only when CheckSingleRecipient reports no error; every other
  // vector must fail to unwrap.
  if (expect == "success" && !CheckSingleRecipient(w.Data, noCap)) {
    ASSERT_TRUE(unwrapped.ok()) << unwrapped.err().text();
    EXPECT_EQ(PayloadHash(*unwrapped), payload);
  } else {
    EXPECT_FALSE(unwrapped.ok());
  }
}

// Each vector file becomes its own test, named after the file.
INSTANTIATE_TEST_SUITE_P(Vectors, TestKit, ::testing::ValuesIn(VectorNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace vault::vcrypto::age
