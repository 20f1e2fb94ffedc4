// vault login and vault logout.
#include <ostream>

#include "api/client.h"
#include "base/json.h"
#include "app/auth.h"
#include "app/env.h"
#include "app/flags.h"
#include "app/handlers.h"
#include "oidcauth/oidcauth.h"

namespace vault::app {

using base::Error;
using Args = std::vector<std::string>;

base::Result<authInfo> discoverAuth(const base::Context& ctx, const std::string& server,
                                    const std::string& clientIDOverride) {
  api::Client client = api::NewClient(trimSlashes(server));
  auto health = client.Health(ctx);
  if (!health.ok()) return health.err();
  authInfo info;
  if (const base::Json* v = exactMember(*health, "issuer"); v && v->is_string()) {
    info.issuer = v->get<std::string>();
  }
  if (!clientIDOverride.empty()) {
    info.clientID = clientIDOverride;
  } else if (const base::Json* v = exactMember(*health, "cliClientId"); v && v->is_string()) {
    info.clientID = v->get<std::string>();
  }
  if (info.issuer.empty() || !info.clientID.empty()) return info;
  return Error::New("this server requires sign-in but publishes no CLI client id: pass --client-id");
}

// Runs the OIDC device flow and caches the tokens under the resolved server base, the key that
// accessToken and logout read. An open-mode server ends early with success and nothing stored.
Error cmdLogin(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("vault login");
  Globals g = globals(fs);
  std::string* clientID =
      fs.String("client-id", "", "override the OIDC client id the server publishes");
  auto pos = parseFlags(fs, args);
  if (!pos.ok()) return pos.err();
  if (Error err = noPositionals(*pos)) return err;

  // newEnv succeeds even when nothing is cached, because accessToken then yields an empty token
  // and a hint, not an error.
  auto e = newEnv(ctx, *g.server, "");
  if (!e.ok()) return e.err();
  const std::string& server = e->Base;

  auto auth = discoverAuth(ctx, server, *clientID);
  if (!auth.ok()) return auth.err();
  if (auth->issuer.empty()) {
    out << server << " runs in open mode — no sign-in needed.\n";
    return Error();
  }
  oidcauth::Endpoints endpoints;
  if (Error err = oidcauth::Discover(ctx, auth->issuer, &endpoints)) return err;

  // offline_access asks for a refresh token so the sign-in outlives the access token.
  auto code = oidcauth::StartDevice(ctx, auth->clientID,
                                    {"openid", "profile", "email", "offline_access"}, endpoints);
  // Only a refused scope triggers the retry without offline_access; any other failure, or a failed
  // retry, is returned below.
  if (!code.ok() && base::is(code.err(), oidcauth::ErrScopeRefused)) {
    out << auth->issuer << " does not allow offline_access for this client — signing in for the "
                           "session only.\n";
    out.flush();
    code = oidcauth::StartDevice(ctx, auth->clientID, {"openid", "profile", "email"}, endpoints);
  }
  if (!code.ok()) return code.err();

  const std::string& uri =
      code->VerificationURIComplete.empty() ? code->VerificationURI : code->VerificationURIComplete;
  out << "Open " << uri << "\nand enter the code: " << code->UserCode
      << "\n\nWaiting for approval…\n";
  // Flushed before PollDevice blocks waiting for approval.
  out.flush();

  auto tokens = oidcauth::PollDevice(ctx, auth->clientID, endpoints, *code);
  if (!tokens.ok()) return tokens.err();
  if (Error err = oidcauth::Store(server, *tokens)) return err;
  out << "Signed in to " << server << ".\n";
  // A refresh token is present only when offline access was granted; accessToken uses it later to
  // renew the session.
  if (!tokens->RefreshToken.empty()) {
    out << "This sign-in persists until you run `vault logout`.\n";
  }
  return Error();
}

// Revokes the cached refresh token at the issuer if it can; it never returns an error. revoked is
// true only when the issuer accepted, and note explains any other outcome. note is empty when
// nothing was cached or the cache holds no refresh token.
revokeOutcome revokeSession(const base::Context& ctx, const std::string& server) {
  std::optional<oidcauth::Tokens> cached = oidcauth::Load(server);
  if (!cached || cached->RefreshToken.empty()) return {false, ""};
  auto auth = discoverAuth(ctx, server, "");
  if (!auth.ok() || auth->issuer.empty()) {
    return {false, "Could not reach " + server +
                       " to revoke the session — the tokens are gone from this device, but the "
                       "sign-in may still be live at the issuer."};
  }
  oidcauth::Endpoints endpoints;
  if (oidcauth::Discover(ctx, auth->issuer, &endpoints)) {
    return {false, "Could not reach " + auth->issuer +
                       " to revoke the session — the tokens are gone from this device, but the "
                       "sign-in may still be live there."};
  }
  if (endpoints.RevocationEndpoint.empty()) {
    return {false, auth->issuer +
                       " publishes no revocation endpoint — the tokens are gone from this device, "
                       "but the sign-in stays live there until it expires."};
  }
  if (Error err = oidcauth::Revoke(ctx, auth->clientID, cached->RefreshToken, endpoints)) {
    return {false, auth->issuer + " refused to revoke the session (" + err.text() +
                       ") — the tokens are gone from this device, but the sign-in may still be "
                       "live there."};
  }
  return {true, ""};
}

// Revokes first, because revokeSession reads the cache, then forgets the local tokens whatever the
// revocation outcome. Only a failed Forget makes the command fail.
Error cmdLogout(const base::Context& ctx, const Args& args, std::ostream& out) {
  FlagSet fs("vault logout");
  Globals g = globals(fs);
  auto pos = parseFlags(fs, args);
  if (!pos.ok()) return pos.err();
  if (Error err = noPositionals(*pos)) return err;

  // newEnv may already refresh expired tokens and store them, so revokeSession then sees the
  // renewed refresh token.
  auto e = newEnv(ctx, *g.server, "");
  if (!e.ok()) return e.err();
  const std::string& server = e->Base;

  revokeOutcome r = revokeSession(ctx, server);
  if (Error err = oidcauth::Forget(server)) return err;
  if (r.revoked) {
    out << "Signed out of " << server
        << " and revoked the session at the issuer. This device is still enrolled.\n";
  } else {
    out << "Forgot the cached tokens for " << server << ". This device is still enrolled.\n";
  }
  if (!r.note.empty()) out << r.note << "\n";
  return Error();
}

}  // namespace vault::app
