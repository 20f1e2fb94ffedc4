/*
 * Maps the first argument to a handler and turns the handler's error into a process exit code.
 * Two-word families are built by router, which strips the subcommand word before calling on.
 * commands() assembles the program's table once, and Run passes it to dispatch, which tests can
 * also call with their own table.
 */
#include "app/run.h"

#include <iostream>
#include <map>

#include "app/commands.h"
#include "app/flags.h"
#include "base/quote.h"

namespace vault::app {

std::string Version = "dev";

// The code travels inside the error, so it survives wrapping; dispatch finds it again with
// base::find.
base::Error ExitCode(int code) {
  return base::Error::Typed(exitCodeError{code}, "exit status " + std::to_string(code));
}

namespace {

using base::Error;
using Args = std::vector<std::string>;

// A two-word command family: routes its first argument to a handler.
Handler router(std::string usage, std::map<std::string, Handler> routes) {
  return [usage = std::move(usage), routes = std::move(routes)](
             const base::Context& ctx, const Args& args, std::ostream& out) -> Error {
    // With no subcommand, the usage line becomes the error, which dispatch prints with exit status
    // 1.
    if (args.empty()) return Error::New(usage);
    auto it = routes.find(args[0]);
    if (it == routes.end()) return Error::New("unknown subcommand " + base::Quote(args[0]));
    return it->second(ctx, Args(args.begin() + 1, args.end()), out);
  };
}

const std::map<std::string, Handler>& commands() {
  // Built on the first call. The family entries are assigned after the top-level words, so they
  // win any clash.
  static const std::map<std::string, Handler> table = [] {
    std::map<std::string, Handler> t;
    for (auto& [word, h] : topLevelCommands()) t[word] = h;
    t["vault"] = router("usage: vault create NAME | vault list", vaultCommands());
    t["item"] = router(
        "usage: vault item create|show|set|list|versions|pending|accept|rekey|purge|rm|restore|"
        "state",
        itemCommands());
    t["keyholder"] = router("usage: vault keyholder show|add", keyholderCommands());
    t["invite"] = router("usage: vault invite create|list|revoke", inviteCommands());
    return t;
  }();
  return table;
}

}  // namespace

int Run(const base::Context& ctx, const Args& args, std::ostream& out, std::ostream& err) {
  return dispatch(ctx, args, out, err, commands());
}

int dispatch(const base::Context& ctx, const Args& args, std::ostream& out, std::ostream& err,
             const std::map<std::string, Handler>& table) {
  if (args.empty()) {
    out << usageText();
    return 0;
  }
  const std::string& word = args[0];
  // Checked before the table lookup, so these words never reach a handler.
  if (word == "-h" || word == "help" || word == "--help") {
    out << usageText();
    return 0;
  }
  if (word == "-v" || word == "version" || word == "--version") {
    out << "vault " << Version << "\n";
    return 0;
  }
  auto it = table.find(word);
  if (it == table.end()) {
    err << "vault: unknown command " << base::Quote(word) << "\n\n" << usageText();
    return 2;
  }
  Error e = it->second(ctx, Args(args.begin() + 1, args.end()), out);
  // Handler output is flushed before any error is reported on err.
  out.flush();
  if (!e) return 0;
  // A help request exits 0 because the listing was already printed. An exitCodeError anywhere in
  // the wrap chain sets the status with nothing printed.
  if (base::is(e, ErrHelp)) return 0;
  if (const exitCodeError* ec = base::find<exitCodeError>(e)) return ec->code;
  err << "vault: " << e.text() << "\n";
  return 1;
}

}  // namespace vault::app
