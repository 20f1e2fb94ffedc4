/*
 * Tests dispatch with a hand-built command table, checking exit codes and what reaches each
 * stream. It also checks ExitCode's text and that the usage text ends with a single newline.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/flags.h"

namespace vault::app {
namespace {

using Args = std::vector<std::string>;

struct Outcome {
  int code;
  std::string out, err;
};

// Runs dispatch with string streams and the background context, and returns the code with both
// outputs.
Outcome Dispatch(const Args& args, const std::map<std::string, Handler>& table) {
  std::ostringstream out, err;
  int code = dispatch(base::Context::Background(), args, out, err, table);
  return {code, out.str(), err.str()};
}

TEST(Run, HandlerErrorsDecideTheExitCode) {
  Args seen;
  std::map<std::string, Handler> table = {
      {"ok",
       [&](const base::Context&, const Args& a, std::ostream& out) {
         seen = a;
         out << "fine\n";
         return base::Error();
       }},
      {"fail",
       [](const base::Context&, const Args&, std::ostream&) {
         return base::Error::Wrap(base::Error::New("boom"), "fail");
       }},
      {"exit3",
       [](const base::Context&, const Args&, std::ostream&) {
         return base::Error::Wrap(base::Error::Wrap(ExitCode(3), "child"), "run");
       }},
      {"flagcmd",
       [](const base::Context&, const Args& a, std::ostream&) {
         std::ostringstream listing;
         FlagSet fs("vault help-test", listing);
         return parseFlags(fs, a).err();
       }},
  };
  // The handler sees only the arguments after its word, with "--b" passed along unparsed.
  Outcome o = Dispatch({"ok", "a", "--b"}, table);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "fine\n");
  EXPECT_EQ(seen, (Args{"a", "--b"}));

  o = Dispatch({"fail"}, table);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vault: fail: boom\n");

  // An exit code wrapped twice is still found, and nothing is printed on either stream.
  o = Dispatch({"exit3"}, table);
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");

  // The listing goes to the handler's own stream, so -h exits 0 and err stays empty.
  o = Dispatch({"flagcmd", "-h"}, table);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");

  // The flag error reaches err once, prefixed by dispatch.
  o = Dispatch({"flagcmd", "--bogus"}, table);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vault: flag provided but not defined: -bogus\n");
}

TEST(Run, ExitCodeErrorText) {
  EXPECT_EQ(ExitCode(7).text(), "exit status 7");
  EXPECT_EQ(ExitCode(-1).text(), "exit status -1");
  base::Error wrapped = base::Error::Wrap(ExitCode(42), "x");
  const exitCodeError* e = base::find<exitCodeError>(wrapped);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 42);
}

TEST(Run, UsageTextEndsWithOneNewline) {
  const std::string& u = usageText();
  ASSERT_GT(u.size(), 2u);
  EXPECT_EQ(u.back(), '\n');
  // The second-to-last character is not a newline, so the text does not end in a blank line.
  EXPECT_NE(u[u.size() - 2], '\n');
}

}  // namespace
}  // namespace vault::app
