// vault whoami, vault list and vault create.
#include <ostream>

#include "account/keyfile.h"
#include "app/env.h"
#include "base/json.h"
#include "app/flags.h"
#include "app/handlers.h"
#include "oidcauth/oidcauth.h"

namespace vault::app {

using base::Error;

namespace {

// Shows "(not enrolled)" for an empty owner or holder id.
std::string orNotEnrolled(const std::string& s) { return s.empty() ? "(not enrolled)" : s; }

// The "mode" value of a health answer as it was decoded.
std::string formatValue(const base::Json* v) {
  // A missing member or a JSON null prints "<nil>" and a string prints unquoted. Anything else
  // prints as its JSON text, so a mode of 3 prints "3".
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

}  // namespace

// Prints the local session first, then queries health. An unreachable server is reported in the
// output, not returned as an error.
Error cmdWhoami(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("vault whoami");
  Globals g = globals(fs);
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  auto pinsPath = pins::DefaultPath();
  auto keysPath = account::SecretKeyPath();
  out << "server    " << e->Base << "\n"
      << "owner     " << orNotEnrolled(e->Owner) << "\n"
      << "holder    " << orNotEnrolled(e->HolderID) << "\n"
      << "pins      " << (pinsPath.ok() ? *pinsPath : "") << "\n"
      << "keys      " << (keysPath.ok() ? *keysPath : "") << "\n";
  // newEnv has already tried a refresh, so "expired" means the cached token is still expired after
  // that attempt.
  if (auto tokens = oidcauth::Load(e->Base)) {
    out << "token     " << (tokens->Valid() ? "valid" : "expired") << "\n";
  } else {
    out << "token     none\n";
  }
  // Flushed so the local lines appear before the network call can stall.
  out.flush();
  auto health = e->Client->Health(ctx);
  if (!health.ok()) {
    out << "reachable no (" << health.err().text() << ")\n";
    return Error();
  }
  out << "mode      " << formatValue(exactMember(*health, "mode")) << "\n";
  return Error();
}

Error cmdVaultList(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("vault list");
  Globals g = globals(fs);
  auto e = noArgsSession(ctx, fs, g, args);
  if (!e.ok()) return e.err();
  // The owner may still be empty here when newEnv found none to choose.
  auto vaults = e->Client->ListVaults(ctx, e->Owner);
  if (!vaults.ok()) return vaults.err();
  if (vaults->empty()) {
    out << "no vaults\n";
    return Error();
  }
  for (const api::Vault& v : *vaults) out << v.ID << "  " << v.Name << "\n";
  return Error();
}

Error cmdVaultCreate(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("vault create");
  Globals g = globals(fs);
  auto pos = parseFlags(fs, args);
  if (!pos.ok()) return pos.err();
  if (pos->size() != 1) return Error::New("usage: vault create NAME");
  const std::string& name = (*pos)[0];
  // rfind at position 0 is a prefix test, so "vlt_x" and "vlt_" are rejected but "my_vlt_x" is
  // not.
  if (name.size() > 3 && name.rfind("vlt_", 0) == 0) {
    return Error::New("a vault cannot be named vlt_…: that prefix belongs to ids");
  }
  // The session is built only after the name passes local checks, so a bad name fails without
  // touching pins or the network.
  auto e = newEnv(ctx, *g.server, *g.owner);
  if (!e.ok()) return e.err();
  auto v = e->Client->CreateVault(ctx, e->Owner, name);
  if (!v.ok()) return v.err();
  out << v->ID << "  " << v->Name << "\n";
  return Error();
}

}  // namespace vault::app
