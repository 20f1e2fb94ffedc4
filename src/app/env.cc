/*
 * Assembles the session for each command. newEnv resolves the server base from the flag or the pin
 * store, chooses the owner and holder id, gets a bearer token through accessToken, and builds the
 * API client. accessToken reads the sign-in cache and, when the token has expired, refreshes it
 * through the issuer and writes the result back.
 */
#include "app/env.h"

#include <algorithm>

#include "account/keyfile.h"
#include "app/auth.h"
#include "app/flags.h"
#include "app/run.h"
#include "base/quote.h"
#include "oidcauth/oidcauth.h"

namespace vault::app {

using base::Error;

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Anything that is not an object gives nullptr without a lookup, so a health answer that is an
// array or a string reads as having no members.
const base::Json* exactMember(const base::Json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Error noPositionals(const std::vector<std::string>& positionals) {
  if (positionals.empty()) return Error();
  return Error::New("unexpected argument " + base::Quote(positionals[0]));
}

base::Result<env> noArgsSession(const base::Context& ctx, FlagSet& fs, const Globals& g,
                                const std::vector<std::string>& args) {
  auto pos = parseFlags(fs, args);
  if (!pos.ok()) return pos.err();
  if (Error err = noPositionals(*pos)) return err;
  return newEnv(ctx, *g.server, *g.owner);
}

base::Result<std::shared_ptr<pins::Store>> openPins() {
  auto path = pins::DefaultPath();
  if (!path.ok()) return path.err();
  return pins::Open(*path);
}

base::Result<std::string> resolveServer(pins::Store& pins, const std::string& server) {
  std::string s = trimSlashes(server);
  // A flag made only of slashes trims to empty and falls through to the pin store, just like no
  // flag.
  if (!s.empty()) return s;
  std::vector<std::string> known = pins.Servers();
  if (known.empty()) return std::string(kDefaultServer);
  if (known.size() == 1) return known[0];
  // Sorted so the error text does not depend on the order the store returns servers in.
  std::sort(known.begin(), known.end());
  std::string list;
  for (size_t i = 0; i < known.size(); ++i) list += (i ? ", " : "") + known[i];
  return Error::New("this device knows " + std::to_string(known.size()) + " servers (" + list +
                    "): pass --server");
}

std::string signInHint(const std::string& server, bool expired) {
  if (expired) return "Your sign-in at " + server + " expired. Run `vault login` and try again.";
  return "This device is not signed in at " + server + ". Run `vault login` first.";
}

// With no cache you get the not-signed-in hint. An expired cache whose refresh does not succeed
// gives the expired hint. Both return success with an empty token, and only a failed Store becomes
// an error.
base::Result<tokenAndHint> accessToken(const base::Context& ctx, const std::string& server) {
  std::optional<oidcauth::Tokens> cached = oidcauth::Load(server);
  if (!cached) return tokenAndHint{"", signInHint(server, false)};
  if (cached->Valid()) return tokenAndHint{cached->AccessToken, ""};
  // Any failure on this path, including a server that now reports open mode, falls through to the
  // expired hint.
  if (!cached->RefreshToken.empty()) {
    auto auth = discoverAuth(ctx, server, "");
    if (auth.ok() && !auth->issuer.empty()) {
      oidcauth::Endpoints endpoints;
      if (!oidcauth::Discover(ctx, auth->issuer, &endpoints)) {
        auto fresh = oidcauth::Refresh(ctx, auth->clientID, cached->RefreshToken, endpoints);
        if (fresh.ok()) {
          if (Error err = oidcauth::Store(server, *fresh)) return err;
          return tokenAndHint{fresh->AccessToken, ""};
        }
      }
    }
  }
  return tokenAndHint{"", signInHint(server, true)};
}

base::Result<env> newEnv(const base::Context& ctx, const std::string& server,
                         const std::string& owner) {
  auto pins = openPins();
  if (!pins.ok()) return pins.err();
  auto base = resolveServer(**pins, server);
  if (!base.ok()) return base.err();

  env e;
  e.Base = *base;
  e.Pins = *pins;
  e.Owner = owner;

  // Owner precedence is --owner, then the enrolment's owner, then the pin store's account. When
  // the pin store is consulted, its holder id replaces the enrolled one.
  account::Enrolment enrolled = account::EnrolledAt(e.Base);
  if (enrolled.enrolled) {
    if (e.Owner.empty()) e.Owner = enrolled.owner;
    e.HolderID = enrolled.holderId;
  }
  if (e.Owner.empty()) {
    auto [pinnedOwner, pinnedHolder] = e.Pins->Account(e.Base);
    e.Owner = pinnedOwner;
    e.HolderID = pinnedHolder;
  }

  auto token = accessToken(ctx, e.Base);
  if (!token.ok()) return token.err();

  e.Client = std::make_shared<api::Client>(api::NewClient(e.Base));
  e.Client->Token = token->token;
  e.Client->UnauthorizedHint = token->hint;

  // With no owner yet, the server's owner list decides. Exactly one owner is adopted; otherwise
  // the list stays in Memberships and Owner stays empty. A failed lookup is ignored.
  if (e.Owner.empty()) {
    auto owners = e.Client->ListOwners(ctx);
    if (owners.ok()) {
      e.Memberships = *owners;
      if (e.Memberships.size() == 1) e.Owner = e.Memberships[0];
    }
  }
  return e;
}

}  // namespace vault::app
