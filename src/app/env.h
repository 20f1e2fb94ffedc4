// The session environment of one server-facing command: which server,
// which owner namespace, which keyholder this device is there, the pin
// store, and an API client carrying the cached bearer token.
#ifndef VAULT_APP_ENV_H_
#define VAULT_APP_ENV_H_

#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "pins/store.h"

namespace vault::app {

struct env {
  std::string Base;
  std::string Owner;
  std::string HolderID;
  std::shared_ptr<pins::Store> Pins;
  std::shared_ptr<api::Client> Client;
  std::vector<std::string> Memberships;
};

// Builds the session for the given --server and --owner values.
base::Result<env> newEnv(const base::Context& ctx, const std::string& server,
                         const std::string& owner);

// The server base URL: the flag (trailing "/" removed), else the only
// server the pin store knows, else the built-in default.
base::Result<std::string> resolveServer(pins::Store& pins, const std::string& server);

// Opens the pin store at its default path.
base::Result<std::shared_ptr<pins::Store>> openPins();

struct tokenAndHint {
  std::string token;
  std::string hint;
};
// The access token for `server` from the sign-in cache, refreshed on the
// way when it has expired, and the hint to attach to a 401.
base::Result<tokenAndHint> accessToken(const base::Context& ctx, const std::string& server);

// The sentence telling the user how to sign in again.
std::string signInHint(const std::string& server, bool expired);

// The member `key` of a JSON object, matched exactly; nullptr when absent.
const base::Json* exactMember(const base::Json& obj, const std::string& key);

// Removes trailing "/" characters.
std::string trimSlashes(std::string s);

// Parses a command that takes no positional arguments, then builds its
// session with the parsed --server and --owner values.
class FlagSet;
struct Globals;
base::Result<env> noArgsSession(const base::Context& ctx, FlagSet& fs, const Globals& g,
                                const std::vector<std::string>& args);

// "unexpected argument %q" when `positionals` is not empty.
base::Error noPositionals(const std::vector<std::string>& positionals);

}  // namespace vault::app

#endif  // VAULT_APP_ENV_H_
