// The dispatcher as a user meets it: the real binary, its streams and its
// exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace vault::testing {
namespace {

// Runs the binary with no arguments and keeps its standard output. The tests below use this as the
// reference usage text, and UsageWords checks that this bare call exits 0 with it.
std::string Usage() {
  ProcResult r = RunVault({});
  return r.out;
}

TEST(Dispatch, UsageWords) {
  std::string usage = Usage();
  ASSERT_FALSE(usage.empty());
  // rfind at position 0 can only match at the start, so this is a starts-with check: the usage
  // opens with its heading line and then a blank line.
  EXPECT_EQ(usage.rfind("vault — the Quillarn secrets vault\n\n", 0), 0u);
  // 47 is the length of the expected closing line including its newline, so this compares exactly
  // the last line of the usage.
  EXPECT_EQ(usage.substr(usage.size() - 47), "Run any command with --help for its own flags.\n");
  // Every help spelling prints the same usage on standard output with exit 0. The last case shows
  // that -h in first position wins even when a command word follows it.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"help"}, {"--help"}, {"-h", "item"}}) {
    ProcResult r = RunVault(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Dispatch, UsageLayout) {
  std::string usage = Usage();
  // Descriptions start in column 25.
  EXPECT_NE(usage.find("\n  vault init            enrol this device and print the Emergency Kit\n"),
            std::string::npos);
  EXPECT_NE(usage.find("\n  vault deposit LINK    fill in a secret you were sent a link for "
                       "(no account needed)\n"),
            std::string::npos);
  EXPECT_NE(usage.find("  vault item purge      destroy named versions for good — the one "
                       "irreversible command\n"),
            std::string::npos);
  // Groups are separated by one blank line.
  EXPECT_NE(usage.find("the Recovery Key Card, set a new one\n\n  vault list "), std::string::npos);
  // In the global flag block, continuation lines are indented 17 spaces: the two-space margin plus
  // "--server URL" plus three spaces. They therefore line up under the description, and the
  // environment variable is named in parentheses.
  EXPECT_NE(usage.find("  --server URL   the vault server            (VAULT_SERVER)\n"
                       "                 defaults to this device's enrolled server,\n"
                       "                 or to http://127.0.0.1:8787 on a fresh install\n"
                       "  --owner NAME   the owner namespace         (VAULT_OWNER)\n"),
            std::string::npos);
}

TEST(Dispatch, Version) {
  for (const char* word : {"-v", "version", "--version"}) {
    ProcResult r = RunVault({word});
    EXPECT_EQ(r.code, 0) << word;
    EXPECT_EQ(r.out, "vault 0.1.14\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(Dispatch, UnknownCommandExits2) {
  std::string usage = Usage();
  // Matching is case-sensitive: -V and Item are unknown although -v and item are known. The
  // trailing word "more" does not change the message.
  for (const char* word : {"frob", "-V", "Item", "--frob"}) {
    ProcResult r = RunVault({word, "more"});
    EXPECT_EQ(r.code, 2) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "vault: unknown command \"" + std::string(word) + "\"\n\n" + usage) << word;
  }
}

TEST(Dispatch, UnknownCommandQuotesHostileWord) {
  // The word is echoed quoted and escaped: its quote becomes backslash-quote, its backslash is
  // doubled and its newline is written as backslash-n. The message therefore stays on one line
  // before the blank line and the usage.
  ProcResult r = RunVault({"a\"b\\c\n"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("vault: unknown command \"a\\\"b\\\\c\\n\"\n\nvault — ", 0), 0u) << r.err;
}

TEST(Dispatch, Routers) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"item"},
       "vault: usage: vault item "
       "create|show|set|list|versions|pending|accept|rekey|purge|rm|restore|state\n"},
      {{"item", "-h"}, "vault: unknown subcommand \"-h\"\n"},
      {{"item", "--help"}, "vault: unknown subcommand \"--help\"\n"},
      {{"item", "frob"}, "vault: unknown subcommand \"frob\"\n"},
      {{"vault"}, "vault: usage: vault create NAME | vault list\n"},
      {{"vault", "nope"}, "vault: unknown subcommand \"nope\"\n"},
      {{"keyholder"}, "vault: usage: vault keyholder show|add\n"},
      {{"invite"}, "vault: usage: vault invite create|list|revoke\n"},
      {{"invite", "-h"}, "vault: unknown subcommand \"-h\"\n"},
  };
  for (const Case& c : cases) {
    ProcResult r = RunVault(c.args);
    // Router errors exit with 1, not the 2 of an unknown top-level command, and print only a
    // one-line message with no usage. After a router word, -h and --help are not help but unknown
    // subcommands.
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace vault::testing
