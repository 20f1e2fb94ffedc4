// The server's settings, from its command line and environment.
#ifndef VAULT_DEVSERVER_OPTIONS_H_
#define VAULT_DEVSERVER_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace vault::devserver {

inline constexpr const char* kDefaultListen = "127.0.0.1:8787";
inline constexpr const char* kAdminTokenEnv = "VAULT_DEVSERVER_ADMIN_TOKEN";

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;
  // The database file, or ":memory:".
  std::string data = ":memory:";
  std::string admin_token;
  // Claims of new namespaces answer 404; admins add them.
  bool no_claims = false;
  // Act as an OpenID Connect issuer and require its bearer tokens.
  bool oidc = false;
  std::string tls_cert;
  std::string tls_key;
  // The URL clients use when it differs from the listening address.
  std::string public_url;
  std::string cli_client_id = "vault-cli";
  int64_t access_ttl_ms = 3600 * 1000LL;
  int64_t refresh_ttl_ms = 30 * 86400 * 1000LL;
  int64_t device_ttl_ms = 600 * 1000LL;
  int64_t device_interval_s = 5;
  // Webhook delivery: attempts per delivery, the first back-off (doubled
  // after each failure, capped at max), consecutive failures after which a
  // sink is retired, how many deliveries each sink keeps, and the time limit
  // of one attempt.
  int64_t webhook_attempts = 5;
  int64_t webhook_backoff_ms = 1000;
  int64_t webhook_max_backoff_ms = 300 * 1000LL;
  int64_t webhook_retire_after = 5;
  int64_t webhook_history = 50;
  int64_t webhook_timeout_ms = 5000;
  size_t max_body = 8 * 1024 * 1024;
  int threads = 16;
  bool log_requests = false;
};

// The default database path: $XDG_STATE_HOME/quillarn/vault-devserver.db,
// else ~/.local/state/quillarn/vault-devserver.db.
base::Result<std::string> DefaultDataPath();

// Parses the serve command line (arguments after the program name).
// `help` is set when -h/--help was given.
base::Result<Options> ParseServeArgs(const std::vector<std::string>& args, bool* help);

// The flag listing printed for --help.
std::string ServeUsage();

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_OPTIONS_H_
