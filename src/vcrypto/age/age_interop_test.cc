// Interoperability with the age and age-keygen commands: files we write
// open with age, files age writes open with us, and keys pass both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "vcrypto/age/age.h"
#include "vcrypto/age/stream.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto::age {
namespace {

using testing::ReadFileOrDie;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFileOrDie;

// The full path of a command on PATH, or empty.
std::string Which(const std::string& name) {
  // When PATH is unset, two common system directories are searched instead.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string p = dir + "/" + name;
    // The first executable match in PATH order wins, as a shell would pick it.
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    age_ = Which("age");
    keygen_ = Which("age-keygen");
    // Missing commands fail the test rather than skip it, so these tests need age and age-keygen
    // installed.
    ASSERT_FALSE(age_.empty()) << "the age command is required";
    ASSERT_FALSE(keygen_.empty()) << "the age-keygen command is required";
  }

  // Runs age and checks it succeeded.
  void Age(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {age_};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ProcResult r = RunProcess(argv);
    // The exit code alone decides success; age's standard error is shown only on failure.
    ASSERT_EQ(r.code, 0) << r.err;
  }

  std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // Gives a fixed, non-repeating byte pattern, so a misplaced chunk changes the output.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 2654435761u >> 13);
    return s;
  }

  std::string age_, keygen_;
  TempDir dir_;
  // Sizes cover an empty payload, one byte, exactly one chunk, one byte into a second chunk, and
  // several full chunks with a partial tail.
  const std::vector<size_t> sizes_ = {0, 1, kChunkSize, kChunkSize + 1, 3 * kChunkSize + 1000};
};

TEST_F(Interop, KeygenIdentityParses) {
  testing::ProcResult r = RunProcess({keygen_});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string identity, recipient;
  std::stringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The recipient follows the 14-character "# public key: " prefix on age-keygen's comment line.
    if (line.starts_with("# public key: ")) recipient = line.substr(14);
    if (line.starts_with("AGE-SECRET-KEY-1")) identity = line;
  }
  auto id = X25519Identity::Parse(identity);
  ASSERT_TRUE(id.ok()) << id.err().text();
  EXPECT_EQ(id->Recipient().String(), recipient);
  EXPECT_EQ(id->String(), identity);
  EXPECT_TRUE(X25519Recipient::Parse(recipient).ok());
  // The identity text is key material, so it is wiped once compared.
  base::Wipe(identity);
}

TEST_F(Interop, OurIdentityWithAgeKeygenY) {
  // age-keygen -y prints the recipient of an identity file.
  X25519Identity id = X25519Identity::Generate();
  WriteFileOrDie(dir_.file("key.txt"), id.String() + "\n");
  testing::ProcResult r = RunProcess({keygen_, "-y", dir_.file("key.txt")});
  ASSERT_EQ(r.code, 0) << r.err;
  // age-keygen -y must derive from our identity text the same recipient string we derive.
  EXPECT_EQ(r.out, id.Recipient().String() + "\n");
}

TEST_F(Interop, OurWrapOpensWithAge) {
  X25519Identity id = X25519Identity::Generate();
  WriteFileOrDie(dir_.file("key.txt"), id.String() + "\n");
  for (size_t n : sizes_) {
    std::string pt = Pattern(n);
    auto w = Wrap(id.Recipient(), pt);
    ASSERT_TRUE(w.ok());
    // Only the Data field of the wrap is written, since that is the age file itself.
    WriteFileOrDie(dir_.file("in.age"), std::string(base::AsView(w->Data)));
    // To standard output: age creates an -o file only when it writes to it.
    testing::ProcResult r =
        RunProcess({age_, "-d", "-i", dir_.file("key.txt"), dir_.file("in.age")});
    ASSERT_EQ(r.code, 0) << n << ": " << r.err;
    EXPECT_EQ(r.out, pt) << n;
  }
}

TEST_F(Interop, AgeFileOpensWithUs) {
  X25519Identity id = X25519Identity::Generate();
  std::string r = id.Recipient().String();
  for (size_t n : sizes_) {
    std::string pt = Pattern(n);
    WriteFileOrDie(dir_.file("in"), pt);
    Age({"-r", r, "-o", dir_.file("out.age"), dir_.file("in")});
    std::string file = ReadFileOrDie(dir_.file("out.age"));
    AgeWrap w;
    w.V = 1;
    w.Alg = "age-v1";
    w.Recipient = r;
    w.Data = base::ToBytes(file);
    // The size limit is set to the file's own size so large outputs are accepted. The default
    // limit is then checked separately below.
    auto out = Unwrap(id, r, w, file.size());
    ASSERT_TRUE(out.ok()) << n << ": " << out.err().text();
    EXPECT_EQ(out->view(), pt) << n;
    // The test expects the default call to refuse files past kMaxWrapSize with ErrTooLarge.
    if (file.size() > kMaxWrapSize) {
      EXPECT_TRUE(base::is(Unwrap(id, r, w).err(), ErrTooLarge));
    }
  }
}

TEST_F(Interop, AgeFilesWeRefuseAsWraps) {
  X25519Identity a = X25519Identity::Generate(), b = X25519Identity::Generate();
  WriteFileOrDie(dir_.file("in"), "secret");
  AgeWrap w;
  w.V = 1;
  w.Alg = "age-v1";

  Age({"-r", a.Recipient().String(), "-r", b.Recipient().String(), "-o", dir_.file("two.age"),
       dir_.file("in")});
  w.Data = base::ToBytes(ReadFileOrDie(dir_.file("two.age")));
  // The test expects Unwrap to refuse a file with two recipient stanzas, although Decrypt still
  // opens it.
  EXPECT_TRUE(base::is(Unwrap(a, "", w).err(), ErrMultipleRecipients));
  EXPECT_EQ(Decrypt(a, w.Data)->view(), "secret");  // a valid file all the same

  Age({"-a", "-r", a.Recipient().String(), "-o", dir_.file("armor.age"), dir_.file("in")});
  w.Data = base::ToBytes(ReadFileOrDie(dir_.file("armor.age")));
  // An armoured file (-a) is not binary age, and the test expects Unwrap to refuse it with
  // ErrNotAge.
  EXPECT_TRUE(base::is(Unwrap(a, "", w).err(), ErrNotAge));
}

}  // namespace
}  // namespace vault::vcrypto::age
