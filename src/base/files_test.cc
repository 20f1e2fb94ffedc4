/*
 * Checks the file helpers against a real temporary directory that each test creates with TempDir.
 * ReadFile is expected to return its error as "operation path: system message" and to mark only a
 * missing file as ErrNotExist. MkdirAll, WriteFile and WriteFileAtomic are expected to create
 * missing parents as 0700 and files as 0600 whatever the umask, with an explicit mode argument
 * overriding either. WriteFileAtomic goes through a sibling "path.tmp" that must be gone
 * afterwards, on success and on failure. DirName is checked against a table of edge cases.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "support/scoped.h"

namespace vault::base {
namespace {

using ::vault::testing::ScopedUmask;

using vault::testing::ReadFileOrDie;
using vault::testing::TempDir;
using vault::testing::WriteFileOrDie;

// Masks with 07777 so the file-type bits drop out and only permission, setuid, setgid and sticky
// bits remain, which lets tests compare against literals such as 0700u; a failed stat is recorded
// as a test failure.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(FilesTest, ReadFile) {
  TempDir tmp;
  // The embedded NUL checks that ReadFile returns the full byte count rather than stopping at the
  // first zero byte.
  WriteFileOrDie(tmp.file("a"), std::string("x\0y", 3));
  auto r = ReadFile(tmp.file("a"));
  ASSERT_TRUE(r.ok()) << r.err().text();
  EXPECT_EQ(*r, std::string("x\0y", 3));
}

TEST(FilesTest, ReadMissingFile) {
  TempDir tmp;
  auto r = ReadFile(tmp.file("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(is(r.err(), ErrNotExist));
  EXPECT_EQ(r.err().text(), "open " + tmp.file("missing") + ": no such file or directory");
}

TEST(FilesTest, ReadFileOtherErrors) {
  TempDir tmp;
  WriteFileOrDie(tmp.file("f"), "data");

  // Opening a path through a regular file fails with ENOTDIR, which must not be classed as
  // ErrNotExist even though the path does not exist either.
  auto r = ReadFile(tmp.file("f/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(is(r.err(), ErrNotExist));
  EXPECT_EQ(r.err().text(), "open " + tmp.file("f/x") + ": not a directory");

  // Opening a directory succeeds, so the failure only shows at the read step and the message
  // starts with "read" rather than "open".
  r = ReadFile(tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(is(r.err(), ErrNotExist));
  EXPECT_EQ(r.err().text(), "read " + tmp.path() + ": is a directory");
}

TEST(FilesTest, MkdirAll) {
  TempDir tmp;
  ScopedUmask mask(0277);  // would leave 0500 without the explicit mode
  const std::string deep = tmp.file("a/b/c");
  // MkdirAll returns an Error that converts to false on success; every level, the intermediate
  // ones included, must come out at 0700 despite the umask.
  ASSERT_FALSE(MkdirAll(deep));
  EXPECT_EQ(ModeOf(tmp.file("a")), 0700u);
  EXPECT_EQ(ModeOf(tmp.file("a/b")), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  // Existing directories are fine and keep their mode.
  chmod(deep.c_str(), 0755);
  // Both calls succeed on an existing directory, a trailing slash included, and the 0755 set just
  // above must survive them.
  EXPECT_FALSE(MkdirAll(deep));
  EXPECT_FALSE(MkdirAll(deep + "/"));
  EXPECT_EQ(ModeOf(deep), 0755u);

  ASSERT_FALSE(MkdirAll(tmp.file("m"), 0750));
  EXPECT_EQ(ModeOf(tmp.file("m")), 0750u);
}

TEST(FilesTest, MkdirAllOverFile) {
  TempDir tmp;
  WriteFileOrDie(tmp.file("f"), "");
  // Error converts to true when it holds a failure.
  Error err = MkdirAll(tmp.file("f"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + tmp.file("f") + ": not a directory");
  // Creating below a regular file fails as well.
  EXPECT_TRUE(MkdirAll(tmp.file("f/g")));
}

TEST(FilesTest, WriteFileAtomic) {
  TempDir tmp;
  const std::string path = tmp.file("state/sub/pins.json");
  {
    // With umask 0 any bit beyond 0600 would show, so the check sees the mode the helper chose
    // rather than what the umask removed.
    ScopedUmask mask(0);
    ASSERT_FALSE(WriteFileAtomic(path, "first"));
  }
  EXPECT_EQ(ReadFileOrDie(path), "first");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(tmp.file("state")), 0700u);
  EXPECT_EQ(ModeOf(tmp.file("state/sub")), 0700u);
  // The temporary sibling is named by appending ".tmp" to the target path.
  EXPECT_FALSE(Exists(path + ".tmp"));

  // Old content replaced, even by shorter content.
  ASSERT_FALSE(WriteFileAtomic(path, "2"));
  EXPECT_EQ(ReadFileOrDie(path), "2");
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(FilesTest, WriteFileAtomicSetsExactMode) {
  TempDir tmp;
  const std::string path = tmp.file("f");
  // A stale temporary file with wide permissions is not reused as it is.
  WriteFileOrDie(path + ".tmp", "stale");
  // The test expects the final file to end up 0600 even though a 0666 temporary file already sat
  // at the name the helper uses.
  chmod((path + ".tmp").c_str(), 0666);
  {
    ScopedUmask mask(0);
    ASSERT_FALSE(WriteFileAtomic(path, "new"));
  }
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadFileOrDie(path), "new");

  // A narrow umask does not take bits away either.
  {
    // Umask 0277 would strip group read from 0640, so an exact 0640 shows the mode is applied
    // regardless of the umask.
    ScopedUmask mask(0277);
    ASSERT_FALSE(WriteFileAtomic(path, "again", 0640));
  }
  EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(FilesTest, WriteFileAtomicFailsWhenDirectoryIsAFile) {
  TempDir tmp;
  WriteFileOrDie(tmp.file("f"), "keep");
  Error err = WriteFileAtomic(tmp.file("f/x"), "data");
  ASSERT_TRUE(err);
  // The error names the parent "f", so the failure comes from creating the directory, before any
  // temporary file is written, and the existing file keeps its content.
  EXPECT_EQ(err.text(), "mkdir " + tmp.file("f") + ": not a directory");
  EXPECT_EQ(ReadFileOrDie(tmp.file("f")), "keep");
}

TEST(FilesTest, WriteFileAtomicRemovesTemporaryOnFailure) {
  TempDir tmp;
  // The rename fails: a non-empty directory sits where the file should go.
  const std::string path = tmp.file("d");
  // A non-empty directory at the target path makes the final rename fail after the temporary file
  // has been written.
  ASSERT_FALSE(MkdirAll(path + "/inner"));
  Error err = WriteFileAtomic(path, "data");
  ASSERT_TRUE(err);
  // rfind(prefix, 0) == 0 is a starts-with test; only the prefix is fixed, because the system
  // message after it may vary.
  EXPECT_EQ(err.text().rfind("rename " + path + ".tmp " + path + ": ", 0), 0u) << err.text();
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST(FilesTest, WriteFile) {
  TempDir tmp;
  const std::string path = tmp.file("dir/heads");
  {
    ScopedUmask mask(0);
    ASSERT_FALSE(WriteFile(path, "long content"));
  }
  EXPECT_EQ(ModeOf(tmp.file("dir")), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);

  // WriteFile must reset an existing file to 0600 and truncate it, so the shorter content leaves
  // nothing of the old one behind.
  chmod(path.c_str(), 0644);
  ASSERT_FALSE(WriteFile(path, "short"));
  EXPECT_EQ(ReadFileOrDie(path), "short");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(Exists(path + ".tmp"));

  // Writing to a path that is a directory returns an error.
  EXPECT_TRUE(WriteFile(tmp.path(), "x"));  // a directory
}

TEST(FilesTest, DirName) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Empty and bare names give "."; only the last element is removed, so "a/b/" gives "a/b";
  // repeated slashes before the last element collapse, as in "a//b"; the root stays "/".
  const Case cases[] = {
      {"", "."},         {"a", "."},       {"a/b", "a"},  {"a/b/", "a/b"}, {"a//b", "a"},
      {"/a/b/c", "/a/b"}, {"/a", "/"},     {"/", "/"},    {"//a", "/"},    {"./a", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace vault::base
