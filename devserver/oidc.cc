/*
 * Implements the issuer's HTTP endpoints and the token rows behind them. A device sign-in starts
 * in DeviceAuthorization, which stores a hashed device code and a readable user code. A person
 * then approves or denies that user code through the verification page, by way of DecideDevice.
 * Meanwhile the client polls Token until DeviceCodeGrant mints tokens. Mint stores each token's
 * SHA-256 under a family id, which RefreshGrant reuses and Revoke uses to end a whole sign-in.
 */
#include "oidc.h"

#include <httplib.h>

#include <map>

#include "base/encoding.h"
#include "util.h"
#include "webhooks.h"

namespace vault::devserver {

namespace {

// These are the only scope words CheckScope accepts; the discovery document lists the same four.
const char* const kScopes[] = {"openid", "profile", "email", "offline_access"};
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

std::map<std::string, std::string> Form(const Call& c) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : ParseForm(c.req.body)) out.emplace(k, v);
  return out;
}

// An absent field reads as empty, so callers treat missing and empty fields alike.
std::string Get(const std::map<std::string, std::string>& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// An OAuth error answer that keeps the transaction's writes (the poll
// bookkeeping of the device flow).
void OAuthReply(Call& c, int status, const std::string& code, const std::string& description) {
  c.res.set_header("Cache-Control", "no-store");
  // Unlike OAuthFail, this returns normally, so no ApiError reaches the dispatcher and the poll
  // bookkeeping written just before it is kept.
  c.Reply(status, OAuthErrorBody(code, description));
}

// Compares `want` with each space-separated word exactly: in "openid email", "email" is found but
// "mail" is not. An empty `scope` yields one empty word, which never equals a non-empty `want`.
bool ScopeHas(const std::string& scope, const std::string& want) {
  size_t start = 0;
  while (start <= scope.size()) {
    size_t sp = scope.find(' ', start);
    if (scope.substr(start, sp == std::string::npos ? std::string::npos : sp - start) == want) return true;
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return false;
}

// Checks every requested scope; an empty request means "openid".
std::string CheckScope(const std::string& requested) {
  if (requested.empty()) return "openid";
  std::string out;
  size_t start = 0;
  while (start <= requested.size()) {
    size_t sp = requested.find(' ', start);
    std::string s = requested.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
    // Empty words from doubled or edge spaces are skipped, and a repeated scope is kept once in
    // first-seen order, so "email  openid email" becomes "email openid". A request made only of
    // spaces ends empty and also falls back to "openid".
    if (!s.empty()) {
      bool known = false;
      for (const char* k : kScopes) known = known || s == k;
      if (!known) OAuthFail(400, "invalid_scope", "the scope " + Quote(s) + " is not offered");
      if (!ScopeHas(out, s)) out += (out.empty() ? "" : " ") + s;
    }
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return out.empty() ? "openid" : out;
}

// Brings typed codes to the stored form: lower case is raised and everything but letters and
// digits is dropped, so "bcdf ghjk" becomes "BCDF-GHJK". Input that does not leave exactly 8
// characters is returned as typed and will not match a stored code.
std::string NormaliseUserCode(const std::string& in) {
  std::string letters;
  for (char ch : in) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) letters.push_back(ch);
  }
  if (letters.size() != 8) return in;
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

// Wraps `body` in a page whose headers forbid caching, framing and outside resources. `body` is
// inserted as given, so callers must escape anything taken from the request.
void Html(Call& c, int status, const std::string& title, const std::string& body) {
  c.res.status = status;
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  c.res.set_header("X-Frame-Options", "DENY");
  c.res.set_content(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
          "</title>\n<style>body{font-family:sans-serif;max-width:34em;margin:3em auto;padding:0 1em}"
          "label{display:block;margin:1em 0}input{font-size:1.2em;width:100%}"
          "button{font-size:1.1em;margin-right:1em}</style></head>\n<body>\n<h1>" +
          HtmlEscape(title) + "</h1>\n" + body + "</body></html>\n",
      "text/html; charset=utf-8");
}

}  // namespace

bool ValidSubject(const std::string& s) { return s.size() <= 200 && ValidName(s); }

void Issuer::AddRoutes(Router& r) {
  r.Add("GET", "/.well-known/openid-configuration", Access::kPublic, [this](Call& c) { Discovery(c); })
      .self_locking = true;
  r.Add("POST", "/oauth/device", Access::kPublic, [this](Call& c) { DeviceAuthorization(c); });
  r.Add("POST", "/oauth/token", Access::kPublic, [this](Call& c) { Token(c); });
  r.Add("POST", "/oauth/revoke", Access::kPublic, [this](Call& c) { Revoke(c); });
  r.Add("GET", "/device", Access::kPublic, [this](Call& c) { VerificationPage(c); }).self_locking = true;
  r.Add("POST", "/device", Access::kPublic, [this](Call& c) { VerificationSubmit(c); });
}

void Issuer::Discovery(Call& c) {
  JsonOut o;
  o.Str("issuer", url_)
      .Str("device_authorization_endpoint", url_ + "/oauth/device")
      .Str("token_endpoint", url_ + "/oauth/token")
      .Str("revocation_endpoint", url_ + "/oauth/revoke")
      .StrList("grant_types_supported", {kDeviceGrant, "refresh_token", "client_credentials"})
      .StrList("response_types_supported", {"none"})
      .StrList("code_challenge_methods_supported", {"S256"})
      .StrList("scopes_supported", {"openid", "profile", "email", "offline_access"})
      .StrList("subject_types_supported", {"public"})
      .StrList("token_endpoint_auth_methods_supported", {"none", "client_secret_post", "client_secret_basic"});
  c.Reply(200, o.Done());
}

std::string Issuer::NewUserCode() {
  // Builds codes of the form XXXX-XXXX: each of 8 random bytes picks one of the 20 letters by its
  // value mod 20, with a dash after the fourth. A clash with any stored code, whatever its status,
  // draws again, up to 16 times before the 503.
  static constexpr char kAlphabet[] = "BCDFGHJKLMNPQRSTVWXZ";
  for (int tries = 0; tries < 16; ++tries) {
    std::string raw = RandomBytes(8);
    std::string code;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i == 4) code.push_back('-');
      code.push_back(kAlphabet[static_cast<unsigned char>(raw[i]) % 20]);
    }
    auto q = db_.Query("SELECT 1 FROM device_codes WHERE user_code = ?");
    q.Args(code);
    if (!q.Step()) return code;
  }
  Fail(503, "busy", "no free user code; try again");
}

void Issuer::DeviceAuthorization(Call& c) {
  auto f = Form(c);
  std::string client_id = Get(f, "client_id");
  // Only the CLI client id from the options may start a device sign-in.
  if (client_id != o_.cli_client_id) OAuthFail(401, "invalid_client", "unknown client " + Quote(client_id));
  std::string challenge = Get(f, "code_challenge");
  std::string method = Get(f, "code_challenge_method");
  if (challenge.empty()) OAuthFail(400, "invalid_request", "PKCE is required: send code_challenge");
  if (method != "S256") OAuthFail(400, "invalid_request", "code_challenge_method must be S256");
  // 43 is the unpadded base64url length of a 32-byte SHA-256 digest, because 256 bits need 43
  // six-bit characters.
  if (challenge.size() != 43 || !base::Base64Decode(challenge, base::Base64Variant::kRawURL).ok()) {
    OAuthFail(400, "invalid_request", "code_challenge must be a base64url SHA-256 digest");
  }
  std::string scope = CheckScope(Get(f, "scope"));
  // Forget device codes that ended long ago.
  db_.Query("DELETE FROM device_codes WHERE expires_at < ?").Args(NowMs() - 3600 * 1000LL).Run();
  // The device code goes to the client once and only its hash is stored. The user code is stored
  // as is, because the verification page looks it up by value.
  std::string device_code = NewToken(32);
  std::string user_code = NewUserCode();
  int64_t now = NowMs();
  // last_poll starts at 0, which DeviceCodeGrant reads as "never polled", so the first poll is
  // never told to slow down.
  db_.Query(
         "INSERT INTO device_codes(code_hash, user_code, client_id, challenge, scope, created_at, expires_at, "
         "interval, last_poll, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 'pending')")
      .Args(Sha256Hex(device_code), user_code, client_id, challenge, scope, now, now + o_.device_ttl_ms,
            o_.device_interval_s)
      .Run();
  c.res.set_header("Cache-Control", "no-store");
  c.Reply(200, JsonOut()
                   .Str("device_code", device_code)
                   .Str("user_code", user_code)
                   .Str("verification_uri", url_ + "/device")
                   .Str("verification_uri_complete", url_ + "/device?user_code=" + user_code)
                   .Int("expires_in", (o_.device_ttl_ms + 999) / 1000)
                   .Int("interval", o_.device_interval_s)
                   .Done());
}

Issuer::Issued Issuer::Mint(const std::string& subject, const std::string& client_id, const std::string& scope,
                            bool with_refresh, const std::string& family_in) {
  Issued out;
  // A fresh sign-in gets a new family. A refresh passes in the existing family, so that revoking
  // the refresh token later also ends the access tokens it produced.
  std::string family = family_in.empty() ? NewID("fam_") : family_in;
  int64_t now = NowMs();
  out.access_token = NewToken(32);
  // Truncated, unlike the device TTL: 3600500 ms is reported as 3600 seconds, while the stored
  // expiry keeps the full milliseconds.
  out.expires_in = o_.access_ttl_ms / 1000;
  out.scope = scope;
  auto insert = [&](const std::string& token, const char* kind, int64_t ttl) {
    db_.Query(
           "INSERT INTO tokens(hash, kind, subject, client_id, scope, family, issued_at, expires_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .Args(Sha256Hex(token), kind, subject, client_id, scope, family, now, now + ttl)
        .Run();
  };
  // Both tokens share `now`, the subject, the scope and the family; they differ only in kind and
  // lifetime.
  insert(out.access_token, "access", o_.access_ttl_ms);
  if (with_refresh) {
    out.refresh_token = NewToken(32);
    insert(out.refresh_token, "refresh", o_.refresh_ttl_ms);
  }
  return out;
}

// An empty refresh_token or scope is left out, so a grant without offline_access, or a
// client-credentials grant without a scope, omits those members.
static std::string TokenAnswer(const Issuer::Issued& t) {
  return JsonOut()
      .Str("access_token", t.access_token)
      .Str("token_type", "Bearer")
      .Int("expires_in", t.expires_in)
      .StrOmit("refresh_token", t.refresh_token)
      .StrOmit("scope", t.scope)
      .Done();
}

void Issuer::Token(Call& c) {
  auto f = Form(c);
  std::string grant = Get(f, "grant_type");
  c.res.set_header("Cache-Control", "no-store");
  if (grant == kDeviceGrant) {
    DeviceCodeGrant(c, Get(f, "client_id"), Get(f, "device_code"), Get(f, "code_verifier"));
  } else if (grant == "refresh_token") {
    RefreshGrant(c, Get(f, "client_id"), Get(f, "refresh_token"));
  } else if (grant == "client_credentials") {
    std::string id = Get(f, "client_id");
    std::string secret = Get(f, "client_secret");
    std::string auth = c.req.get_header_value("Authorization");
    // Credentials in a Basic header replace those in the form. A header that fails to decode or
    // has no colon leaves the form values in force. The secret is everything after the first
    // colon.
    if (auth.rfind("Basic ", 0) == 0) {
      auto dec = base::Base64Decode(auth.substr(6));
      if (dec.ok()) {
        std::string pair(dec->begin(), dec->end());
        size_t colon = pair.find(':');
        if (colon != std::string::npos) {
          id = pair.substr(0, colon);
          secret = pair.substr(colon + 1);
        }
      }
    }
    ClientCredentialsGrant(c, id, secret, Get(f, "scope"));
  } else if (grant.empty()) {
    OAuthFail(400, "invalid_request", "grant_type is required");
  } else {
    OAuthFail(400, "unsupported_grant_type", "the grant type " + Quote(grant) + " is not supported");
  }
}

// The checks run in a fixed order: client, then PKCE verifier, then used, expired, denied and
// pending. Only an approved code gets through all of them to minting.
void Issuer::DeviceCodeGrant(Call& c, const std::string& client_id, const std::string& device_code,
                             const std::string& verifier) {
  if (device_code.empty()) OAuthFail(400, "invalid_request", "device_code is required");
  std::string hash = Sha256Hex(device_code);
  auto q = db_.Query(
      "SELECT client_id, challenge, scope, expires_at, interval, last_poll, status, subject "
      "FROM device_codes WHERE code_hash = ?");
  q.Args(hash);
  if (!q.Step()) OAuthFail(400, "invalid_grant", "unknown device code");
  std::string owner_client = q.Text(0), challenge = q.Text(1), scope = q.Text(2), status = q.Text(6),
              subject = q.Text(7);
  int64_t expires_at = q.Int(3), interval = q.Int(4), last_poll = q.Int(5);
  if (client_id != owner_client) OAuthFail(400, "invalid_grant", "the device code belongs to another client");
  if (verifier.empty()) OAuthFail(400, "invalid_grant", "code_verifier is required");
  // PKCE S256: the challenge stored at authorisation must match the digest of the verifier
  // presented now.
  if (!ConstantTimeEqual(Sha256B64URL(verifier), challenge)) {
    OAuthFail(400, "invalid_grant", "the code verifier does not match the challenge");
  }
  if (status == "used") OAuthFail(400, "invalid_grant", "the device code was already used");
  int64_t now = NowMs();
  if (now >= expires_at) {
    OAuthReply(c, 400, "expired_token", "the device code expired before it was approved");
    return;
  }
  if (status == "denied") {
    OAuthReply(c, 400, "access_denied", "the sign-in was denied");
    return;
  }
  if (status == "pending") {
    // A poll sooner than `interval` seconds after the previous one raises the interval by 5 and is
    // answered slow_down. For example, with interval 5, polls 3000 ms apart set it to 10 and say
    // "wait 10 seconds". Both branches store this poll's time.
    if (last_poll > 0 && now - last_poll < interval * 1000) {
      db_.Query("UPDATE device_codes SET interval = interval + 5, last_poll = ? WHERE code_hash = ?")
          .Args(now, hash)
          .Run();
      OAuthReply(c, 400, "slow_down", "polling too fast: wait " + std::to_string(interval + 5) + " seconds");
      return;
    }
    db_.Query("UPDATE device_codes SET last_poll = ? WHERE code_hash = ?").Args(now, hash).Run();
    OAuthReply(c, 400, "authorization_pending", "the sign-in has not been approved yet");
    return;
  }
  // The code is marked used before minting, so a second exchange of it hits the already-used
  // check. A refresh token is issued only when the stored scope holds offline_access.
  db_.Query("UPDATE device_codes SET status = 'used', last_poll = ? WHERE code_hash = ?").Args(now, hash).Run();
  Issued t = Mint(subject, client_id, scope, ScopeHas(scope, "offline_access"));
  c.Reply(200, TokenAnswer(t));
}

void Issuer::RefreshGrant(Call& c, const std::string& client_id, const std::string& refresh_token) {
  if (refresh_token.empty()) OAuthFail(400, "invalid_request", "refresh_token is required");
  auto q = db_.Query(
      "SELECT subject, client_id, scope, family, expires_at, revoked_at FROM tokens "
      "WHERE hash = ? AND kind = 'refresh'");
  q.Args(Sha256Hex(refresh_token));
  if (!q.Step()) OAuthFail(400, "invalid_grant", "unknown refresh token");
  std::string subject = q.Text(0), owner_client = q.Text(1), scope = q.Text(2), family = q.Text(3);
  if (!q.IsNull(5)) OAuthFail(400, "invalid_grant", "the refresh token was revoked");
  if (NowMs() >= q.Int(4)) OAuthFail(400, "invalid_grant", "the refresh token expired");
  if (client_id != owner_client) OAuthFail(400, "invalid_grant", "the refresh token belongs to another client");
  // No new refresh token is issued, so the presented one keeps working until it expires or is
  // revoked. The new access token joins its family, so revoking the refresh token ends this access
  // token too.
  Issued t = Mint(subject, client_id, scope, false, family);
  c.Reply(200, TokenAnswer(t));
}

void Issuer::ClientCredentialsGrant(Call& c, const std::string& client_id, const std::string& secret,
                                    const std::string& scope) {
  auto q = db_.Query("SELECT secret_hash, subject FROM service_accounts WHERE client_id = ?");
  q.Args(client_id);
  bool found = q.Step();
  // For an unknown client, the secret is still hashed and compared against the hash of a fixed
  // string, so both paths do the same work. Success still requires `found` and a non-empty secret.
  std::string want = found ? q.Text(0) : Sha256Hex("no such client");
  bool ok = ConstantTimeEqual(Sha256Hex(secret), want) && found && !secret.empty();
  if (!ok) OAuthFail(401, "invalid_client", "unknown client or wrong secret");
  std::string subject = q.Text(1);
  // An empty scope is kept empty instead of being passed to CheckScope, which would turn it into
  // "openid".
  std::string granted = scope.empty() ? "" : CheckScope(scope);
  Issued t = Mint(subject, client_id, granted, false);
  c.Reply(200, TokenAnswer(t));
}

void Issuer::Revoke(Call& c) {
  auto f = Form(c);
  std::string token = Get(f, "token");
  if (token.empty()) OAuthFail(400, "invalid_request", "token is required");
  auto q = db_.Query("SELECT kind, family FROM tokens WHERE hash = ?");
  std::string hash = Sha256Hex(token);
  q.Args(hash);
  if (q.Step()) {
    std::string kind = q.Text(0), family = q.Text(1);
    int64_t now = NowMs();
    // A refresh token ends its whole family, including every access token minted from it; an
    // access token ends only itself. Rows that are already revoked keep their first revocation
    // time.
    if (kind == "refresh") {
      // Ending a sign-in ends every token it produced.
      db_.Query("UPDATE tokens SET revoked_at = ? WHERE family = ? AND revoked_at IS NULL").Args(now, family).Run();
    } else {
      db_.Query("UPDATE tokens SET revoked_at = ? WHERE hash = ? AND revoked_at IS NULL").Args(now, hash).Run();
    }
  }
  // RFC 7009: an unknown token is not an error.
  c.Reply(200, "{}");
}

Principal Issuer::Authenticate(const std::string& authorization) {
  std::string token;
  // Only the prefixes "Bearer " and "bearer " are read, and the length test requires at least one
  // byte of token after them; anything else falls to the 401 below.
  if (authorization.size() > 7 && (authorization.compare(0, 7, "Bearer ") == 0 ||
                                   authorization.compare(0, 7, "bearer ") == 0)) {
    token = authorization.substr(7);
  }
  if (token.empty()) Fail(401, "unauthorized", "this server requires sign-in: send a bearer token");
  auto q = db_.Query(
      "SELECT subject, client_id, expires_at, revoked_at FROM tokens WHERE hash = ? AND kind = 'access'");
  q.Args(Sha256Hex(token));
  if (!q.Step()) Fail(401, "invalid_token", "the bearer token is not one this server issued");
  // Revocation is checked before expiry, so a token that is both revoked and expired reports
  // token_revoked.
  if (!q.IsNull(3)) Fail(401, "token_revoked", "the bearer token was revoked");
  if (NowMs() >= q.Int(2)) Fail(401, "token_expired", "the bearer token expired");
  return Principal{q.Text(0), q.Text(1), false};
}

void Issuer::DecideDevice(const std::string& user_code_in, const std::string& subject, bool approve) {
  std::string user_code = NormaliseUserCode(user_code_in);
  // The subject is checked only when approving; a denial stores an empty subject.
  if (approve && !ValidSubject(subject)) {
    Fail(400, "invalid_subject", "a subject is 1 to 200 bytes of text without control characters");
  }
  auto q = db_.Query("SELECT expires_at, status FROM device_codes WHERE user_code = ?");
  q.Args(user_code);
  // A code that exists but is already approved, denied or used gets the same 404 as an unknown
  // code.
  if (!q.Step() || q.Text(1) != "pending") {
    Fail(404, "unknown_user_code", "no sign-in is waiting for the code " + Quote(user_code));
  }
  // Every check comes before the single UPDATE, so a refusal writes nothing.
  if (NowMs() >= q.Int(0)) Fail(410, "expired_user_code", "the code " + user_code + " has expired");
  db_.Query("UPDATE device_codes SET status = ?, subject = ? WHERE user_code = ?")
      .Args(approve ? "approved" : "denied", approve ? subject : std::string(), user_code)
      .Run();
}

Issuer::ServiceAccount Issuer::AddServiceAccount(const std::string& client_id, const std::string& secret_in,
                                                 const std::string& subject_in) {
  if (!SafeID(client_id)) Fail(400, "invalid_client_id", "a client id is letters, digits and -_.:@=+~");
  if (client_id == o_.cli_client_id) Fail(409, "client_exists", "that is the CLI's client id");
  std::string subject = subject_in.empty() ? client_id : subject_in;
  if (!ValidSubject(subject)) Fail(400, "invalid_subject", "a subject is 1 to 200 bytes of text");
  std::string secret = secret_in.empty() ? NewToken(32) : secret_in;
  // The length limit applies to generated and given secrets alike.
  if (secret.size() < 16 || secret.size() > 512) {
    Fail(400, "invalid_secret", "a client secret is 16 to 512 bytes");
  }
  {
    auto q = db_.Query("SELECT 1 FROM service_accounts WHERE client_id = ?");
    q.Args(client_id);
    if (q.Step()) Fail(409, "client_exists", "the client " + Quote(client_id) + " exists");
  }
  // Only the hash goes into the table; the plain secret reaches the caller solely through the
  // returned struct.
  db_.Query("INSERT INTO service_accounts(client_id, secret_hash, subject, created_at) VALUES (?, ?, ?, ?)")
      .Args(client_id, Sha256Hex(secret), subject, NowText())
      .Run();
  return ServiceAccount{client_id, secret, subject};
}

int64_t Issuer::ExpireSubject(const std::string& subject, bool include_refresh) {
  int64_t now = NowMs();
  // Setting expires_at to now - 1 makes Authenticate's `now >= expires_at` test fail at once. Only
  // tokens still live are touched, so the count covers tokens actually ended, and a repeated call
  // changes no rows.
  db_.Query(
         "UPDATE tokens SET expires_at = ? WHERE subject = ? AND expires_at > ? "
         "AND (kind = 'access' OR ? = 1)")
      .Args(now - 1, subject, now - 1, include_refresh ? 1 : 0)
      .Run();
  return db_.Changes();
}

void Issuer::VerificationPage(Call& c) {
  // A prefilled code longer than 32 bytes is dropped; any shorter code is HTML-escaped before it
  // goes into the value attribute.
  std::string code = c.req.has_param("user_code") ? c.req.get_param_value("user_code") : "";
  if (code.size() > 32) code.clear();
  Html(c, 200, "Sign in to vault-devserver",
       "<p>Enter the code your terminal shows, and the subject to sign in as.</p>\n"
       "<form method=\"post\" action=\"/device\">\n"
       "<label>Code <input name=\"user_code\" value=\"" +
           HtmlEscape(code) +
           "\" autocomplete=\"off\" required></label>\n"
           "<label>Subject <input name=\"subject\" autocomplete=\"username\"></label>\n"
           "<button type=\"submit\" name=\"action\" value=\"approve\">Approve</button>\n"
           "<button type=\"submit\" name=\"action\" value=\"deny\">Deny</button>\n"
           "</form>\n"
           "<p><small>This is a development issuer: it signs anyone in as any subject.</small></p>\n");
}

void Issuer::VerificationSubmit(Call& c) {
  auto f = Form(c);
  std::string action = Get(f, "action");
  // A form with no action counts as approval; any value other than approve or deny gets a 400
  // page.
  bool approve = action.empty() || action == "approve";
  if (!approve && action != "deny") {
    Html(c, 400, "Sign-in failed", "<p>Unknown action.</p>\n<p><a href=\"/device\">Try again</a></p>\n");
    return;
  }
  try {
    // Refusals from DecideDevice are shown as an HTML page with their status, instead of the JSON
    // error answer.
    DecideDevice(Get(f, "user_code"), Get(f, "subject"), approve);
  } catch (const ApiError& e) {
    Html(c, e.status, "Sign-in failed",
         "<p>" + HtmlEscape(e.message) + "</p>\n<p><a href=\"/device\">Try again</a></p>\n");
    return;
  }
  if (approve) {
    Html(c, 200, "Signed in",
         "<p>Signed in as <strong>" + HtmlEscape(Get(f, "subject")) +
             "</strong>. You can close this page and return to your terminal.</p>\n");
  } else {
    Html(c, 200, "Sign-in denied", "<p>The sign-in was denied. The terminal will report it.</p>\n");
  }
}

}  // namespace vault::devserver
