// vault audit: read, pin and verify the server's tamper-evident log.
#include <cstdio>
#include <ostream>

#include "app/audit_pins.h"
#include "app/env.h"
#include "app/flags.h"
#include "app/handlers.h"
#include "app/text.h"
#include "base/quote.h"

namespace vault::app {

using base::Error;

namespace {

// Printed for the help forms and appended to the error for an unknown subcommand.
const char kAuditUsage[] =
    "vault audit — the log the server cannot edit unnoticed\n"
    "\n"
    "  vault audit head        print the chain head, and pin it on this device\n"
    "  vault audit check       compare the server's head against the pinned one\n"
    "  vault audit log         print recent entries\n"
    "  vault audit verify      ask the server to re-hash its own chain\n"
    "  vault audit export      push the head to every subscribed webhook now\n";

std::string num(uint64_t n) { return std::to_string(n); }

// Serves both `head` (check false) and `check` (check true). The server head and the pin are
// fetched first, so any error other than a missing pin file stops either mode before output.
Error cmdAuditHead(const base::Context& ctx, const Args& args, std::ostream& out, bool check) {
  FlagSet fs("audit head");
  Globals g = globals(fs);
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  auto head = e->Client->AuditHead(ctx, e->Owner);
  if (!head.ok()) return head.err();
  auto pinned = readPinnedHead(e->Base, e->Owner);
  if (!pinned.ok()) return pinned.err();

  if (!check) {
    out << "owner  " << head->Owner << "\nseq    " << head->Seq << "\nhead   " << head->Head
        << "\nat     " << head->At << "\n";
    // Only a same-seq hash conflict is refused, which leaves the conflicting record in place for
    // `check`. A pin at any other seq is simply replaced.
    if (pinned->exists && pinned->seq == head->Seq && pinned->head != head->Head) {
      return Error::New(
          "this head disagrees with the one recorded on this device at the same seq — see `vault "
          "audit check`");
    }
    return writePinnedHead(e->Base, e->Owner, head->Seq, head->Head, head->At);
  }

  // Check has nothing to compare against without an earlier `head`, `check` or `export` on this
  // device.
  if (!pinned->exists) {
    return Error::New("no head recorded for " + e->Owner +
                      " on this device yet: run `vault audit head` first");
  }
  // A shrinking chain is reported without touching the pin, so later checks still see the higher
  // recorded seq.
  if (head->Seq < pinned->seq) {
    return Error::New("the server's chain went BACKWARDS: it reports seq " + num(head->Seq) +
                      ", this device recorded " + num(pinned->seq) +
                      ".\nAn append-only log does not shrink. Do not accept this server's "
                      "history until it is explained");
  }
  std::string current;
  // At equal seq the heads compare directly. Otherwise the entry at the pinned seq is fetched
  // (limit 1) and its hash is compared. For example, a pin of seq 10 with a server now at 15 reads
  // from 10 and expects an entry with Seq 10.
  if (head->Seq == pinned->seq) {
    current = head->Head;
  } else {
    auto entries = e->Client->ReadAuditFrom(ctx, e->Owner, pinned->seq, 1);
    if (!entries.ok()) return entries.err();
    // An empty page, or a first entry at another seq, means the pinned entry is no longer served.
    if (entries->empty() || (*entries)[0].Seq != pinned->seq) {
      return Error::New("the server no longer has an entry at seq " + num(pinned->seq) +
                        ", which this device recorded.\nAn append-only log does not lose entries");
    }
    current = (*entries)[0].Hash;
  }
  // On mismatch the error returns before writing, so the old pin survives for a later look.
  if (current != pinned->head) {
    return Error::New("the chain at seq " + num(pinned->seq) +
                      " has a DIFFERENT hash than this device recorded.\n  recorded: " +
                      pinned->head + "\n  now:      " + current +
                      "\nThe entries at or before that point were edited after this device saw "
                      "them");
  }
  out << "ok — the entry at seq " << pinned->seq
      << " still hashes to the value this device recorded";
  if (head->Seq > pinned->seq) out << ", and the chain has grown to seq " << head->Seq;
  out << "\n"
      << "\nWhat this does NOT prove: entries added since the last check could have been\n"
      << "written and rewritten before you saw them, and a hash chain is only\n"
      << "tamper-EVIDENT — it does not stop an edit, it makes one detectable to somebody\n"
      << "holding an older value. Check often, and export the head somewhere the vault\n"
      << "operator cannot reach (`vault webhook add`).\n";
  // The pin advances to the server's current head only after every check has passed.
  return writePinnedHead(e->Base, e->Owner, head->Seq, head->Head, head->At);
}

Error cmdAuditLog(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("audit log");
  Globals g = globals(fs);
  // The limit is passed straight to ReadAuditFrom, starting at seq 0.
  int64_t* limit = fs.Int("limit", 50, "how many entries to show");
  bool* asJSON = fs.Bool("json", false, "print raw entries");
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  auto entries = e->Client->ReadAuditFrom(ctx, e->Owner, 0, *limit);
  if (!entries.ok()) return entries.err();
  for (const api::AuditEntry& en : *entries) {
    if (*asJSON) {
      // With --json each entry is written as one line of its encoded form.
      auto line = api::EncodeJSON(en);
      if (!line.ok()) return line.err();
      out << *line << "\n";
      continue;
    }
    char seq[32];
    // The cast matches %llu whatever type uint64_t is on the platform. The width of 6 right-aligns
    // the seq numbers.
    std::snprintf(seq, sizeof seq, "%6llu", static_cast<unsigned long long>(en.Seq));
    out << seq << "  " << en.TS << "  " << padRight(en.Event, 28) << " " << en.Subject << "\n";
  }
  return Error();
}

// Relies on the server's own re-hash, reports the entry count and problem on failure, and never
// reads or writes the pin.
Error cmdAuditVerify(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("audit verify");
  Globals g = globals(fs);
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  auto v = e->Client->VerifyAudit(ctx, e->Owner);
  if (!v.ok()) return v.err();
  if (!v->OK) {
    return Error::New("the chain does not verify after " + std::to_string(v->Entries) +
                      " entries: " + v->Problem);
  }
  out << "ok — " << v->Entries << " entries, chain intact\n"
      << "\nThis is the server re-hashing its own log, so it catches corruption and a\n"
      << "partial restore, not a server that rewrote the log on purpose. For that,\n"
      << "compare against a head recorded earlier: `vault audit check`.\n";
  return Error();
}

Error cmdAuditExport(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("audit export");
  Globals g = globals(fs);
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  auto head = e->Client->ExportAuditHead(ctx, e->Owner);
  if (!head.ok()) return head.err();
  out << "exported seq " << head->Seq << " (" << head->Head << ")\n"
      << "\nThe head went to every webhook subscribed to audit.* — and is only worth\n"
      << "anything at sinks the vault's operator does not control.\n";
  // The exported head is pinned like `head`'s, but without its same-seq conflict check.
  return writePinnedHead(e->Base, e->Owner, head->Seq, head->Head, head->At);
}

}  // namespace

// Dispatches on the first argument and passes the rest to the subcommand's own flag parsing.
// "entries" is an alias for log.
Error cmdAudit(const base::Context& ctx, const Args& args, std::ostream& out) {
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    out << kAuditUsage;
    return Error();
  }
  const std::string& sub = args[0];
  Args rest(args.begin() + 1, args.end());
  if (sub == "head") return cmdAuditHead(ctx, rest, out, false);
  if (sub == "check") return cmdAuditHead(ctx, rest, out, true);
  if (sub == "log" || sub == "entries") return cmdAuditLog(ctx, rest, out);
  if (sub == "verify") return cmdAuditVerify(ctx, rest, out);
  if (sub == "export") return cmdAuditExport(ctx, rest, out);
  return Error::New("unknown audit command " + base::Quote(sub) + "\n\n" + kAuditUsage);
}

}  // namespace vault::app
