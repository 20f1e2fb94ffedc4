/*
 * Tests FlagSet through parseFlags, using a fixture that declares one flag of each kind, as a
 * create command might, and captures the parsed values and everything printed. The cases cover
 * interleaving with positionals, "--", typed values and repeats, error messages, the help listing,
 * and environment defaults from globals.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace vault::app {
namespace {

using Args = std::vector<std::string>;

// Snapshot of one run: the error or the positionals, every flag's final value, and the printed
// output.
struct Parsed {
  base::Error err;
  Args positionals;
  std::string server, owner;
  bool reveal = false;
  int64_t limit = 0;
  base::Duration ttl{};
  std::vector<std::string> fields;
  std::string listing;
};

Parsed ParseCreate(const Args& args) {
  std::ostringstream out;
  // Output goes to a string stream so the tests can compare the exact listing.
  FlagSet fs("vault create", out);
  Parsed p;
  std::string* server = fs.String("server", "", "vault server base URL");
  std::string* owner = fs.String("owner", "", "owner namespace");
  bool* reveal = fs.Bool("reveal", false, "show values");
  int64_t* limit = fs.Int("limit", 0, "how many");
  // A nonzero default, so the listing shows "(default 168h0m0s)" for it.
  base::Duration* ttl = fs.Duration("ttl", std::chrono::hours(168), "lifetime");
  // Captures p by reference, so each --field occurrence is appended in order rather than
  // overwriting the last.
  fs.Func("field", "a field", [&p](const std::string& v) {
    p.fields.push_back(v);
    return base::Error();
  });
  auto r = parseFlags(fs, args);
  if (r.ok()) {
    p.positionals = *r;
  } else {
    p.err = r.err();
  }
  // Values are read even after a failure, when they hold whatever was set before the error.
  p.server = *server;
  p.owner = *owner;
  p.reveal = *reveal;
  p.limit = *limit;
  p.ttl = *ttl;
  p.listing = out.str();
  return p;
}

TEST(ParseFlags, MixesFlagsAndPositionals) {
  struct Case {
    Args args;
    Args positionals;
    std::string server, owner;
    bool reveal;
  };
  // Each case gives the arguments and the expected positionals and values. A second "--" after the
  // first is collected as a positional, because Parse consumes only the first.
  std::vector<Case> cases = {
      {{"NAME", "--owner", "acme"}, {"NAME"}, "", "acme", false},
      {{"--owner", "acme", "NAME"}, {"NAME"}, "", "acme", false},
      {{"-owner=acme", "NAME"}, {"NAME"}, "", "acme", false},
      {{"--owner=acme", "NAME", "-server", "S"}, {"NAME"}, "S", "acme", false},
      {{"a", "--reveal", "b"}, {"a", "b"}, "", "", true},
      {{"--reveal=false", "a"}, {"a"}, "", "", false},
      {{"--reveal=true", "a"}, {"a"}, "", "", true},
      {{"-reveal=1"}, {}, "", "", true},
      // A value that begins with a dash is still the value.
      {{"--owner", "-x", "a"}, {"a"}, "", "-x", false},
      // "--" makes exactly the next argument a positional.
      {{"--", "-dash", "--owner", "o"}, {"-dash"}, "", "o", false},
      {{"a", "--", "--reveal", "b"}, {"a", "--reveal", "b"}, "", "", false},
      {{"--", "--", "x"}, {"--", "x"}, "", "", false},
      // A single dash is a positional.
      {{"-", "--reveal"}, {"-"}, "", "", true},
      {{"--owner="}, {}, "", "", false},
      {{}, {}, "", "", false},
      // Later values win.
      {{"--owner", "a", "--owner", "b"}, {}, "", "b", false},
  };
  for (const Case& c : cases) {
    Parsed p = ParseCreate(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_FALSE(p.err) << label << ": " << p.err.text();
    EXPECT_EQ(p.positionals, c.positionals) << label;
    EXPECT_EQ(p.server, c.server) << label;
    EXPECT_EQ(p.owner, c.owner) << label;
    EXPECT_EQ(p.reveal, c.reveal) << label;
  }
}

TEST(ParseFlags, TypedValuesAndRepeats) {
  // "a=1" comes whole from the next argument, while "--field=b" uses the "=" form; both reach the
  // Func callback in order.
  Parsed p = ParseCreate({"--limit", "5", "x", "--ttl=90m", "--field", "a=1", "--field=b"});
  ASSERT_FALSE(p.err) << p.err.text();
  EXPECT_EQ(p.limit, 5);
  EXPECT_EQ(p.ttl, std::chrono::minutes(90));
  EXPECT_EQ(p.fields, (Args{"a=1", "b"}));
  EXPECT_EQ(p.positionals, Args{"x"});
}

TEST(ParseFlags, Errors) {
  struct Case {
    Args args;
    std::string message;
  };
  // Each built-in kind fails with "parse error", though booleans use their own wording. A bare "5"
  // is rejected as a duration, while "90m" in the previous test is accepted.
  std::vector<Case> cases = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"x", "-nope=1"}, "flag provided but not defined: -nope"},
      {{"--owner"}, "flag needs an argument: -owner"},
      {{"---owner", "x"}, "bad flag syntax: ---owner"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--reveal=maybe"}, "invalid boolean value \"maybe\" for -reveal: parse error"},
      {{"--limit", "ten"}, "invalid value \"ten\" for flag -limit: parse error"},
      {{"--ttl", "5"}, "invalid value \"5\" for flag -ttl: parse error"},
  };
  for (const Case& c : cases) {
    Parsed p = ParseCreate(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(p.err) << label;
    // Real errors must not look like a help request, which dispatch treats as success.
    EXPECT_FALSE(base::is(p.err, ErrHelp)) << label;
    EXPECT_EQ(p.err.text(), c.message) << label;
    // parseFlags returns no positionals on failure, even when a word such as "x" came first.
    EXPECT_TRUE(p.positionals.empty()) << label;
    // The parser prints its message, then the listing.
    EXPECT_EQ(p.listing.rfind(c.message + "\nUsage of vault create:\n", 0), 0u) << p.listing;
  }
}

TEST(ParseFlags, HelpPrintsListing) {
  // Help comes after a positional, so parseFlags only reaches it in its second round. "--h" shows
  // that the double-dash form works for h too.
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    Parsed p = ParseCreate({"NAME", h});
    ASSERT_TRUE(base::is(p.err, ErrHelp)) << h;
    // Flags appear sorted by name. The boolean -reveal has no type word, every name is too long to
    // share its line with the help text, and only ttl has a nonzero default to show.
    EXPECT_EQ(p.listing,
              "Usage of vault create:\n"
              "  -field value\n"
              "    \ta field\n"
              "  -limit int\n"
              "    \thow many\n"
              "  -owner string\n"
              "    \towner namespace\n"
              "  -reveal\n"
              "    \tshow values\n"
              "  -server string\n"
              "    \tvault server base URL\n"
              "  -ttl duration\n"
              "    \tlifetime (default 168h0m0s)\n")
        << h;
  }
}

// The variable is unset right after globals(), which proves the default was captured at
// declaration. VAULT_OWNER is unset so that owner defaults to empty.
TEST(Globals, DefaultsFromEnvironmentShownInListing) {
  setenv("VAULT_SERVER", "https://vault.example", 1);
  unsetenv("VAULT_OWNER");
  std::ostringstream out;
  FlagSet fs("vault whoami", out);
  Globals g = globals(fs);
  unsetenv("VAULT_SERVER");
  EXPECT_EQ(*g.server, "https://vault.example");
  EXPECT_EQ(*g.owner, "");
  // The server default appears quoted in the listing; the empty owner default is left out.
  auto r = parseFlags(fs, {"--help"});
  ASSERT_TRUE(base::is(r.err(), ErrHelp));
  EXPECT_EQ(out.str(),
            "Usage of vault whoami:\n"
            "  -owner string\n"
            "    \towner namespace\n"
            "  -server string\n"
            "    \tvault server base URL (default \"https://vault.example\")\n");
}

TEST(Globals, FlagOverridesEnvironment) {
  setenv("VAULT_OWNER", "env-owner", 1);
  FlagSet fs("vault list");
  Globals g = globals(fs);
  unsetenv("VAULT_OWNER");
  // The flag value replaces the default taken from the environment.
  auto r = parseFlags(fs, {"--owner", "flag-owner"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*g.owner, "flag-owner");
}

}  // namespace
}  // namespace vault::app
