// vault webhook: manage where this vault sends its notifications.
#include <cstdio>
#include <ostream>

#include "app/env.h"
#include "app/flags.h"
#include "app/handlers.h"
#include "app/text.h"
#include "base/quote.h"

namespace vault::app {

using base::Error;

namespace {

// Printed for help, and appended to the error for an unknown subcommand.
const char kWebhookUsage[] =
    "vault webhook — where this vault sends its notifications\n"
    "\n"
    "  vault webhook list                    list registered sinks\n"
    "  vault webhook add --url URL           register a sink; prints the secret ONCE\n"
    "  vault webhook rm ID                   remove a sink\n"
    "  vault webhook test ID                 ask whether the sink answers\n"
    "  vault webhook enable ID               un-retire a sink that failed too often\n"
    "  vault webhook deliveries ID           recent attempts and their outcomes\n";

// Printed by add directly after the signing secret.
const char kReceiverInstructions[] =
    "This is the only time the secret is shown. Give it to whoever runs the\n"
    "receiver and have them verify every delivery:\n"
    "\n"
    "  1. Compute HMAC-SHA256 over the X-Vault-Timestamp header, a \".\", and the\n"
    "     RAW request body — before parsing the JSON — and compare it in constant\n"
    "     time with the hex in X-Vault-Signature.\n"
    "  2. Reject anything whose X-Vault-Timestamp is more than 5 minutes from now.\n"
    "  3. Remember X-Vault-Delivery and ignore an id you have already handled.\n"
    "\n"
    "Delivery is at-least-once, so step 3 is not optional: without it a retry is\n"
    "indistinguishable from a duplicate event, and the receiver will act twice.\n";

// Prints each sink as an id and URL line, followed by indented events and state lines.
Error cmdWebhookList(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("webhook list");
  Globals g = globals(fs);
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  auto hooks = e->Client->ListWebhooks(ctx, e->Owner);
  if (!hooks.ok()) return hooks.err();
  if (hooks->empty()) {
    out << "no webhooks registered\n";
    return Error();
  }
  for (const api::Webhook& h : *hooks) {
    std::string events;
    // Events are joined with commas. An empty list prints "*", matching add's rule that no events
    // means everything.
    for (size_t i = 0; i < h.Events.size(); ++i) events += (i ? "," : "") + h.Events[i];
    if (events.empty()) events = "*";
    std::string state;
    // Retirement takes priority over the last status. A sink with DisabledAt set and Failures 5
    // shows "RETIRED after 5 failures" even when LastStatus is filled.
    if (!h.DisabledAt.empty()) {
      state = "RETIRED after " + std::to_string(h.Failures) + " failures";
    } else if (!h.LastStatus.empty()) {
      state = "last " + h.LastStatus;
    } else {
      state = "active";
    }
    out << h.ID << "  " << h.URL << "\n    events " << events << "\n    " << state;
    if (!h.Label.empty()) out << "  (" << h.Label << ")";
    out << "\n";
  }
  return Error();
}

Error cmdWebhookAdd(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("webhook add");
  Globals g = globals(fs);
  std::string* url = fs.String("url", "", "https endpoint to deliver to");
  std::string* label = fs.String("label", "", "a name for this sink");
  std::string* events = fs.String(
      "events", "",
      "comma-separated event names; a trailing * matches a family; empty means everything");
  auto pos = parseFlags(fs, args);
  if (!pos.ok()) return pos.err();
  std::string target = *url;
  for (const std::string& p : *pos) {
    if (target.empty()) {
      target = p;
      continue;
    }
    return Error::New("unexpected argument " + base::Quote(p));
  }
  if (target.empty()) return Error::New("--url is required");
  // Splits --events on commas, trims each piece and drops empty ones. For example, " a, ,b* ,"
  // gives ["a", "b*"], and an empty flag gives an empty list.
  std::vector<std::string> names;
  std::string rest = *events;
  while (true) {
    size_t comma = rest.find(',');
    std::string name = trimSpace(rest.substr(0, comma));
    if (!name.empty()) names.push_back(name);
    // The last piece has no comma after it, so npos ends the loop once that piece is handled.
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  // Built only after the local checks pass, so argument errors need no pin store or network.
  auto e = newEnv(ctx, *g.server, *g.owner);
  if (!e.ok()) return e.err();
  auto hook = e->Client->CreateWebhook(ctx, e->Owner, target, *label, names);
  if (!hook.ok()) return hook.err();
  // The secret is printed only here; list never shows it.
  out << "registered " << hook->ID << " → " << hook->URL << "\n\n"
      << "  signing secret: " << hook->Secret << "\n\n"
      << kReceiverInstructions;
  return Error();
}

// Parses a subcommand that takes exactly one webhook id.
base::Result<std::string> oneID(FlagSet& fs, const Args& args, const std::string& usage) {
  // Flags registered on fs before this call, such as --limit, are parsed here too.
  auto pos = parseFlags(fs, args);
  if (!pos.ok()) return pos.err();
  if (pos->size() != 1) return Error::New(usage);
  return (*pos)[0];
}

// Deletes the sink named by the single id; the id is printed back only after the server accepts.
Error cmdWebhookRemove(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("webhook rm");
  Globals g = globals(fs);
  auto id = oneID(fs, args, "usage: vault webhook rm <webhookId>");
  if (!id.ok()) return id.err();
  auto e = newEnv(ctx, *g.server, *g.owner);
  if (!e.ok()) return e.err();
  if (Error err = e->Client->DeleteWebhook(ctx, e->Owner, *id)) return err;
  out << "removed " << *id << "\n";
  return Error();
}

Error cmdWebhookTest(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("webhook test");
  Globals g = globals(fs);
  auto id = oneID(fs, args, "usage: vault webhook test <webhookId>");
  if (!id.ok()) return id.err();
  auto e = newEnv(ctx, *g.server, *g.owner);
  if (!e.ok()) return e.err();
  auto result = e->Client->TestWebhook(ctx, e->Owner, *id);
  if (!result.ok()) return result.err();
  // Only the exact answer "ok" counts as success; any other string prints the failure text.
  if (*result == "ok") {
    out << "ok — the sink accepted a signed test delivery\n";
    return Error();
  }
  // A refused delivery still returns no error; only a failed request does.
  out << "failed — the sink did not accept the delivery\n"
      << "\nThe server reports reachability only, never the endpoint's status code or\n"
      << "body: an owner-admin credential must not double as a network scanner.\n"
      << "Check the receiver's own logs for the delivery it refused.\n";
  return Error();
}

// Re-enables a retired sink and prints the id from the server's answer.
Error cmdWebhookEnable(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("webhook enable");
  Globals g = globals(fs);
  auto id = oneID(fs, args, "usage: vault webhook enable <webhookId>");
  if (!id.ok()) return id.err();
  auto e = newEnv(ctx, *g.server, *g.owner);
  if (!e.ok()) return e.err();
  auto hook = e->Client->EnableWebhook(ctx, e->Owner, *id);
  if (!hook.ok()) return hook.err();
  out << hook->ID << " is active again\n";
  return Error();
}

Error cmdWebhookDeliveries(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("webhook deliveries");
  Globals g = globals(fs);
  // Defaults to 20; the value goes to ListDeliveries as given.
  int64_t* limit = fs.Int("limit", 20, "how many attempts to show");
  auto id = oneID(fs, args, "usage: vault webhook deliveries <webhookId>");
  if (!id.ok()) return id.err();
  auto e = newEnv(ctx, *g.server, *g.owner);
  if (!e.ok()) return e.err();
  auto list = e->Client->ListDeliveries(ctx, e->Owner, *id, *limit);
  if (!list.ok()) return list.err();
  if (list->empty()) {
    out << "no deliveries recorded\n";
    return Error();
  }
  for (const api::Delivery& d : *list) {
    out << d.At << "  " << padRight(d.Event, 28) << " " << padRight(d.Outcome, 7) << " "
        << d.Attempts << "x";
    if (!d.Note.empty()) out << "  " << d.Note;
    out << "\n";
  }
  // The number printed is the size of the list just shown.
  out << "\nOnly the last " << list->size() << " attempts are kept.\n";
  return Error();
}

}  // namespace

// Routes the first word to a subcommand handler and passes the remaining words on. No words, or a
// help word, prints the usage and succeeds.
Error cmdWebhook(const base::Context& ctx, const Args& args, std::ostream& out) {
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    out << kWebhookUsage;
    return Error();
  }
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "list") return cmdWebhookList(ctx, rest, out);
  // add and create are aliases, as are rm, remove and delete.
  if (sub == "add" || sub == "create") return cmdWebhookAdd(ctx, rest, out);
  if (sub == "rm" || sub == "remove" || sub == "delete") return cmdWebhookRemove(ctx, rest, out);
  if (sub == "test") return cmdWebhookTest(ctx, rest, out);
  if (sub == "enable") return cmdWebhookEnable(ctx, rest, out);
  if (sub == "deliveries") return cmdWebhookDeliveries(ctx, rest, out);
  // An unknown word fails, with the usage appended after a blank line.
  return Error::New("unknown webhook command " + base::Quote(sub) + "\n\n" + kWebhookUsage);
}

}  // namespace vault::app
