/*
 * Turns the serve command line and environment into an Options value, starting from the struct's
 * defaults. ParseServeArgs walks the arguments once and accepts both "--flag value" and
 * "--flag=value". Listen, count and duration values go to small validators that write straight
 * into the Options, and the first error stops parsing. After the loop it checks that the TLS flags
 * come as a pair. It fills the database path from DefaultDataPath when --data was not given, and
 * makes a random admin token when neither the environment nor a flag supplied one. ServeUsage only
 * holds the help text.
 */
#include "options.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "util.h"

namespace vault::devserver {

// Picks the base directory from XDG_STATE_HOME, then HOME, then the passwd entry for the real uid.
// An empty variable counts as unset. It fails only when all three give nothing. With only
// HOME=/home/u set, the path is /home/u/.local/state/ followed by the same file part.
// XDG_STATE_HOME is used as it is, without .local/state.
base::Result<std::string> DefaultDataPath() {
  std::string dir;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg) {
    dir = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
      if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) return base::Error::New("cannot find the home directory: pass --data");
    dir = h + "/.local/state";
  }
  return dir + "/quillarn/vault-devserver.db";
}

// Fixed help text. Its listed defaults are written separately from the Options initializers, so a
// changed default has to be edited in both places.
std::string ServeUsage() {
  return "usage: vault-devserver [serve] [flags]\n"
         "       vault-devserver owner add NAME --subs SUBJECT[,SUBJECT...]\n"
         "       vault-devserver owner list\n"
         "       vault-devserver device approve USER_CODE --sub SUBJECT\n"
         "       vault-devserver service-account add CLIENT_ID [--secret S] [--sub SUBJECT]\n"
         "       vault-devserver tokens expire SUBJECT [--include-refresh]\n"
         "       (administration commands take --server URL and --admin-token TOKEN)\n"
         "\n"
         "serve flags:\n"
         "  --listen ADDR:PORT          where to listen (default 127.0.0.1:8787; port 0 picks one)\n"
         "  --data PATH                 SQLite database, or :memory: (default\n"
         "                              $XDG_STATE_HOME/quillarn/vault-devserver.db)\n"
         "  --admin-token TOKEN         token for the admin routes (default $VAULT_DEVSERVER_ADMIN_TOKEN,\n"
         "                              else a random one)\n"
         "  --no-claims                 refuse claims of new namespaces (404); admins add them\n"
         "  --oidc                      also act as an OpenID Connect issuer and require its tokens\n"
         "  --cli-client-id ID          the public client id of the vault CLI (default vault-cli)\n"
         "  --public-url URL            the URL clients reach this server at\n"
         "  --tls-cert FILE --tls-key FILE   serve HTTPS\n"
         "  --access-token-ttl D        access token lifetime (default 1h)\n"
         "  --refresh-token-ttl D       refresh token lifetime (default 720h)\n"
         "  --device-code-ttl D         device code lifetime (default 10m)\n"
         "  --device-interval SECONDS   polling interval handed to devices (default 5)\n"
         "  --webhook-attempts N        attempts per delivery (default 5)\n"
         "  --webhook-backoff D         first retry delay, doubled each time (default 1s)\n"
         "  --webhook-max-backoff D     longest retry delay (default 5m)\n"
         "  --webhook-retire-after N    consecutive failures that retire a sink (default 5)\n"
         "  --webhook-history N         deliveries kept per sink (default 50)\n"
         "  --webhook-timeout D         time limit of one delivery attempt (default 5s)\n"
         "  --max-body BYTES            largest request body (default 8388608)\n"
         "  --threads N                 request threads (default 16)\n"
         "  --log                       log each request to standard error\n";
}

namespace {

// Splits at the last colon so an IPv6 host such as "[::1]:8080" keeps its inner colons, and the
// brackets are then stripped to give "::1". A leading colon (":8080") is refused, so the host is
// never empty. The port is 1 to 5 digits, and 0 is allowed.
base::Error ParseListen(const std::string& v, Options* o) {
  size_t colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return base::Error::New("--listen wants ADDR:PORT, not " + v);
  std::string host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port = v.substr(colon + 1);
  // The five-digit limit keeps std::stoi within int range before the 65535 check.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return base::Error::New("--listen wants ADDR:PORT, not " + v);
  }
  int p = std::stoi(port);
  if (p > 65535) return base::Error::New("--listen: port " + port + " is out of range");
  o->host = host;
  o->port = p;
  return {};
}

// Allows only digits, at most 12 of them, so std::stoll cannot overflow. A sign is not a digit, so
// "-1" fails as "not a whole number" rather than on `min`. For example, "--threads 0" fails with
// "must be at least 1".
base::Error ParseCount(const std::string& flag, const std::string& v, int64_t min, int64_t* out) {
  if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos) {
    return base::Error::New(flag + " wants a whole number, not " + v);
  }
  int64_t n = std::stoll(v);
  if (n < min) return base::Error::New(flag + " must be at least " + std::to_string(min));
  *out = n;
  return {};
}

// Leaves the parsing to ParseDurationMs and only turns its false into an error that names the
// flag.
base::Error ParseDur(const std::string& flag, const std::string& v, int64_t* out) {
  if (!ParseDurationMs(v, out)) return base::Error::New(flag + " wants a duration such as 30s, 5m or 250ms, not " + v);
  return {};
}

}  // namespace

base::Result<Options> ParseServeArgs(const std::vector<std::string>& args, bool* help) {
  Options o;
  bool data_given = false;
  *help = false;
  // The environment token is read before the loop, so an --admin-token flag overrides it wherever
  // the flag appears.
  if (const char* t = std::getenv(kAdminTokenEnv); t && *t) o.admin_token = t;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool has_value = false;
    // Only arguments starting with "--" are split at '='. "--data=" therefore has an empty value
    // and is refused below.
    if (a.rfind("--", 0) == 0) {
      size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        has_value = true;
      }
    }
    // Uses the inline value if there is one, otherwise consumes the next argument and advances i.
    // The next argument is taken even if it looks like a flag, so "--data --log" sets data to
    // "--log".
    auto take = [&](std::string* out) -> base::Error {
      if (has_value) {
        *out = value;
        return {};
      }
      if (i + 1 >= args.size()) return base::Error::New("flag needs an argument: " + a);
      *out = args[++i];
      return {};
    };
    // A bare flag means true. Only "=true/1/false/0" change it, and a separate next argument is
    // never consumed, so "--oidc false" fails on "false" as an unexpected argument.
    auto boolean = [&](bool* out) -> base::Error {
      if (!has_value) {
        *out = true;
        return {};
      }
      if (value == "true" || value == "1") {
        *out = true;
      } else if (value == "false" || value == "0") {
        *out = false;
      } else {
        return base::Error::New("invalid boolean value " + value + " for " + a);
      }
      return {};
    };
    std::string v;
    // Each branch assigns err and goes on only while it is empty. The single check after the chain
    // returns the first error.
    base::Error err;
    int64_t n = 0;
    // Help returns at once with what was parsed so far and skips the checks and defaults after the
    // loop, so the caller must test *help before using the result.
    if (a == "-h" || a == "--help" || a == "-help") {
      *help = true;
      return o;
    } else if (a == "--listen") {
      if (!(err = take(&v))) err = ParseListen(v, &o);
    } else if (a == "--data") {
      if (!(err = take(&o.data))) {
        data_given = true;
        if (o.data.empty()) err = base::Error::New("--data must not be empty");
      }
    } else if (a == "--admin-token") {
      if (!(err = take(&o.admin_token)) && o.admin_token.empty()) {
        err = base::Error::New("--admin-token must not be empty");
      }
    } else if (a == "--no-claims") {
      err = boolean(&o.no_claims);
    } else if (a == "--oidc") {
      err = boolean(&o.oidc);
    } else if (a == "--log") {
      err = boolean(&o.log_requests);
    } else if (a == "--cli-client-id") {
      if (!(err = take(&o.cli_client_id)) && o.cli_client_id.empty()) {
        err = base::Error::New("--cli-client-id must not be empty");
      }
    } else if (a == "--public-url") {
      if (!(err = take(&o.public_url))) {
        while (!o.public_url.empty() && o.public_url.back() == '/') o.public_url.pop_back();
        if (o.public_url.rfind("http://", 0) != 0 && o.public_url.rfind("https://", 0) != 0) {
          err = base::Error::New("--public-url must begin with http:// or https://");
        }
      }
    } else if (a == "--tls-cert") {
      err = take(&o.tls_cert);
    } else if (a == "--tls-key") {
      err = take(&o.tls_key);
    } else if (a == "--access-token-ttl") {
      if (!(err = take(&v))) err = ParseDur(a, v, &o.access_ttl_ms);
    } else if (a == "--refresh-token-ttl") {
      if (!(err = take(&v))) err = ParseDur(a, v, &o.refresh_ttl_ms);
    } else if (a == "--device-code-ttl") {
      if (!(err = take(&v))) err = ParseDur(a, v, &o.device_ttl_ms);
    } else if (a == "--device-interval") {
      if (!(err = take(&v))) err = ParseCount(a, v, 1, &o.device_interval_s);
    } else if (a == "--webhook-attempts") {
      if (!(err = take(&v))) err = ParseCount(a, v, 1, &o.webhook_attempts);
    } else if (a == "--webhook-backoff") {
      if (!(err = take(&v))) err = ParseDur(a, v, &o.webhook_backoff_ms);
    } else if (a == "--webhook-max-backoff") {
      if (!(err = take(&v))) err = ParseDur(a, v, &o.webhook_max_backoff_ms);
    } else if (a == "--webhook-retire-after") {
      if (!(err = take(&v))) err = ParseCount(a, v, 1, &o.webhook_retire_after);
    } else if (a == "--webhook-history") {
      if (!(err = take(&v))) err = ParseCount(a, v, 1, &o.webhook_history);
    } else if (a == "--webhook-timeout") {
      if (!(err = take(&v))) err = ParseDur(a, v, &o.webhook_timeout_ms);
    } else if (a == "--max-body") {
      // The body limit has a floor of 1024 bytes.
      if (!(err = take(&v)) && !(err = ParseCount(a, v, 1024, &n))) o.max_body = static_cast<size_t>(n);
    } else if (a == "--threads") {
      if (!(err = take(&v)) && !(err = ParseCount(a, v, 1, &n))) {
        if (n > 1024) err = base::Error::New("--threads must be at most 1024");
        o.threads = static_cast<int>(n);
      }
    } else if (a.rfind("-", 0) == 0) {
      return base::Error::New("flag provided but not defined: " + a);
    } else {
      return base::Error::New("unexpected argument " + a);
    }
    if (err) return err;
  }
  // The certificate and key must be given together or not at all.
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    return base::Error::New("--tls-cert and --tls-key go together");
  }
  // The default path is looked up only without --data. Otherwise the struct's ":memory:" would be
  // replaced, and a missing home directory matters only in this case.
  if (!data_given) {
    auto p = DefaultDataPath();
    if (!p.ok()) return p.err();
    o.data = *p;
  }
  // A random token is made only when neither the environment nor the flag supplied one.
  if (o.admin_token.empty()) o.admin_token = NewToken(24);
  return o;
}

}  // namespace vault::devserver
