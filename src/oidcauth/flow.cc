// The issuer's flows: discovery, device authorization with PKCE, polling,
// refresh, revocation and client credentials.
#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/http.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/secret.h"
#include "oidcauth/internal.h"
#include "oidcauth/oidcauth.h"

namespace vault::oidcauth {

using base::Error;
using base::Json;
using base::Result;

namespace {

// ---- time ----

std::mutex clock_mu;
// Test hooks set by SetClock. When they are empty, now() and sleepFor fall back to base::Now and
// the context's own sleep. They are read only by copying under clock_mu.
NowFunc clock_now;
SleepFunc clock_sleep;

// Returns false when the wait was cut short. The hook is copied under the lock and called outside
// it, so a hook that calls now() or SetClock cannot deadlock on the non-recursive clock_mu.
bool sleepFor(const base::Context& ctx, base::Duration d) {
  SleepFunc s;
  {
    std::lock_guard<std::mutex> lock(clock_mu);
    s = clock_sleep;
  }
  if (s) return s(ctx, d);
  return ctx.Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

// ---- transport ----

// The issuer client: no time limit of its own (0 means none to libcurl);
// cancellation of the context ends a request. One libcurl handle, so one
// request at a time.
std::mutex http_mu;

// A request that cannot be built because its URL does not parse.
Error checkURL(const std::string& url) {
  // The prefix with the quoted URL lets a caller tell a malformed endpoint from a failed request;
  // such a URL never reaches the transport.
  if (Error err = api::ParseURL(url)) {
    return Error::New("parse " + base::Quote(url) + ": " + err.text());
  }
  return Error();
}

Result<api::HttpResponse> send(const base::Context& ctx, const std::string& method,
                               const std::string& url, const api::Headers& headers,
                               const std::optional<std::string>& body) {
  // Built once on first use and never freed, so every call shares one client and its body cap. The
  // tests expect an oversized body to come back cut to the cap rather than as a failure.
  static api::Http* http = [] {
    auto* h = new api::Http(std::chrono::milliseconds(0));
    h->SetMaxBody(kMaxIssuerBody);
    return h;
  }();
  // Held for the whole request, so concurrent flows queue here behind a slow issuer until it
  // answers or their context is cancelled.
  std::lock_guard<std::mutex> lock(http_mu);
  return http->Do(ctx, method, url, headers, body);
}

// ---- JSON ----

// Parses an answer that must be a JSON object; null reads as an empty one.
Result<Json> parseObject(std::string_view body) {
  auto j = base::ParseJson(body);
  if (!j.ok()) return j.err();
  // A literal null body becomes {}, so callers see missing members instead of a type error.
  if (j->is_null()) return Json::object();
  if (!j->is_object()) {
    return Error::New(std::string("json: cannot read ") + j->type_name() + " as an object");
  }
  return j;
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Single spaces, no trailing separator: {"vault", "read"} gives "vault read". An empty list gives
// "", which callers avoid sending.
std::string joinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out.push_back(' ');
    out += s;
  }
  return out;
}

// A random-source failure is returned rather than ignored.
Error randomBytes(uint8_t* p, size_t n) {
  // getrandom may return fewer bytes than asked, so each partial read advances the pointer. EINTR
  // retries, and any other failure returns errno's text.
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("read random source: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Error();
}

}  // namespace

// ---- clock ----

void SetClock(NowFunc now, SleepFunc sleep) {
  // Empty functions put back the real clock and sleep.
  std::lock_guard<std::mutex> lock(clock_mu);
  clock_now = std::move(now);
  clock_sleep = std::move(sleep);
}

base::TimePoint now() {
  NowFunc n;
  {
    std::lock_guard<std::mutex> lock(clock_mu);
    n = clock_now;
  }
  // Copied under the lock and called outside it. With no hook this is base::Now.
  return n ? n() : base::Now();
}

// ---- oauthError ----

std::string oauthError::text() const {
  // The description wins even when the code is empty, so a non-string error member with a
  // description gives ": odd". With neither, only the HTTP status is left.
  if (!Desc.empty()) return Code + ": " + Desc;
  if (!Code.empty()) return Code;
  return "the issuer returned " + std::to_string(Status);
}

Error newOAuthError(oauthError e) {
  // The text is taken before e is moved into the typed error, so callers can print the message and
  // still recover Status, Code and Desc.
  std::string text = e.text();
  return Error::Typed(std::move(e), std::move(text));
}

// ---- PKCE ----

std::string pkceChallenge(std::string_view verifier) {
  // SHA-256 of the verifier's bytes in unpadded URL-safe base64: 32 digest bytes give 43
  // characters.
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                            base::Base64Variant::kRawURL);
}

Result<pkcePair> pkce() {
  // 32 random bytes encode to 43 URL-safe characters. SecretBytes holds the raw bytes.
  base::SecretBytes raw(32);
  if (Error err = randomBytes(raw.data(), raw.size())) return err;
  pkcePair p;
  p.verifier = base::Base64Encode(raw.view(), base::Base64Variant::kRawURL);
  p.challenge = pkceChallenge(p.verifier);
  return p;
}

// ---- requests ----

Result<std::string> postForm(const base::Context& ctx, const std::string& url, const Form& form) {
  api::Headers headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                          {"Accept", "application/json"}};
  // Checked before sending, so a malformed endpoint yields a parse error with no oauthError
  // attached.
  if (Error err = checkURL(url)) return err;
  auto res = send(ctx, "POST", url, headers, api::FormEncode(form));
  if (!res.ok()) return res.err();
  // Any 2xx returns the raw body for the caller to decode. 3xx, 4xx and 5xx all become an
  // oauthError carrying the status.
  if (res->Status >= 200 && res->Status < 300) return std::move(res->Body);
  oauthError oe;
  oe.Status = res->Status;
  // Members that are missing or not strings stay empty.
  if (auto j = base::ParseJson(res->Body); j.ok() && j->is_object()) {
    (void)base::ReadString(*j, "error", &oe.Code);
    (void)base::ReadString(*j, "error_description", &oe.Desc);
  }
  return newOAuthError(std::move(oe));
}

Result<Tokens> decodeTokens(std::string_view body) {
  auto j = parseObject(body);
  if (!j.ok()) return j.err();
  Tokens t;
  if (Error e = readTokens(*j, &t, nullptr)) return e;
  if (t.AccessToken.empty()) return Error::New("the issuer returned no access token");
  // Set only for a positive lifetime, measured from now() at decode time. A lifetime of 0 or none
  // leaves ExpiresAt at zero.
  if (t.ExpiresIn > 0) t.ExpiresAt = now() + std::chrono::seconds(t.ExpiresIn);
  return t;
}

Error Discover(const base::Context& ctx, const std::string& issuer, Endpoints* out) {
  const std::string url = trimSlashes(issuer) + "/.well-known/openid-configuration";
  if (Error err = checkURL(url)) return err;
  auto res = send(ctx, "GET", url, {{"Accept", "application/json"}}, std::nullopt);
  if (!res.ok()) return Error::Wrap(res.err(), "oidc discovery");
  // Exactly 200 is required here, unlike postForm, so a 201 fails too.
  if (res->Status != 200) {
    return Error::New("oidc discovery: " + url + " returned " + std::to_string(res->Status));
  }
  auto j = parseObject(res->Body);
  if (!j.ok()) return Error::Wrap(j.err(), "oidc discovery");
  Endpoints ep;
  // Missing members stay empty, but a member with a non-string value fails the whole discovery.
  for (auto [key, field] : {std::pair{"issuer", &ep.Issuer},
                            std::pair{"device_authorization_endpoint", &ep.DeviceAuthorizationEndpoint},
                            std::pair{"token_endpoint", &ep.TokenEndpoint},
                            std::pair{"revocation_endpoint", &ep.RevocationEndpoint}}) {
    if (Error e = base::ReadString(*j, key, field)) return Error::Wrap(e, "oidc discovery");
  }
  // Compared byte for byte after trimming, so case matters: asking for "/realms/Dev" refuses a
  // claim of "/realms/dev". On this failure out is left untouched.
  if (trimSlashes(ep.Issuer) != trimSlashes(issuer)) {
    return Error::New("oidc discovery: " + url + " claims to be issuer " + base::Quote(ep.Issuer));
  }
  // Written before the device check so that a caller can still use the token endpoint when
  // ErrNoDeviceEndpoint is returned.
  if (out) *out = ep;
  if (ep.DeviceAuthorizationEndpoint.empty()) return ErrNoDeviceEndpoint;
  return Error();
}

Result<DeviceCode> StartDevice(const base::Context& ctx, const std::string& clientID,
                               const std::vector<std::string>& scopes, const Endpoints& ep) {
  auto pair = pkce();
  if (!pair.ok()) return pair.err();
  // Only the challenge is sent. The verifier is returned inside the DeviceCode for PollDevice to
  // send.
  Form form = {{"client_id", clientID},
               {"code_challenge", pair->challenge},
               {"code_challenge_method", "S256"}};
  if (!scopes.empty()) form.emplace_back("scope", joinScopes(scopes));
  auto body = postForm(ctx, ep.DeviceAuthorizationEndpoint, form);
  if (!body.ok()) {
    const oauthError* oe = body.err().detail<oauthError>();
    // Only invalid_scope is rewrapped, so callers can test for ErrScopeRefused while the message
    // keeps the issuer's code and description. Other failures pass through unchanged.
    if (oe != nullptr && oe->Code == "invalid_scope") {
      return Error::WrapText(ErrScopeRefused,
                             ErrScopeRefused.text() + ": " + body.err().text());
    }
    return body.err();
  }
  auto j = parseObject(*body);
  if (!j.ok()) return j.err();
  DeviceCode dc;
  if (Error e = base::ReadString(*j, "device_code", &dc.DeviceCode)) return e;
  if (Error e = base::ReadString(*j, "user_code", &dc.UserCode)) return e;
  if (Error e = base::ReadString(*j, "verification_uri", &dc.VerificationURI)) return e;
  if (Error e = base::ReadString(*j, "verification_uri_complete", &dc.VerificationURIComplete)) {
    return e;
  }
  if (Error e = base::ReadInt(*j, "expires_in", &dc.ExpiresIn)) return e;
  if (Error e = base::ReadInt(*j, "interval", &dc.Interval)) return e;
  dc.verifier = std::move(pair->verifier);
  // Only device_code and user_code are required. Missing URIs, lifetime or interval keep their
  // defaults.
  if (dc.DeviceCode.empty() || dc.UserCode.empty()) {
    return Error::New("the issuer returned no device code");
  }
  // A missing, zero or negative interval becomes five seconds.
  if (dc.Interval < 1) dc.Interval = 5;
  return dc;
}

Result<Tokens> PollDevice(const base::Context& ctx, const std::string& clientID,
                          const Endpoints& ep, const DeviceCode& dc) {
  constexpr int64_t kMinLifetime = 300;
  // The poll window is at least 300 seconds: expires_in of 0 or 120 gives 300, and 600 stays 600.
  const int64_t lifetime = dc.ExpiresIn < kMinLifetime ? kMinLifetime : dc.ExpiresIn;
  const base::TimePoint deadline = now() + std::chrono::seconds(lifetime);
  // A code made by hand with no interval would otherwise poll without pause.
  base::Duration wait = std::chrono::seconds(dc.Interval < 1 ? 5 : dc.Interval);

  Form form = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
               {"device_code", dc.DeviceCode},
               {"client_id", clientID}};
  // Sent only when there is a verifier, so a DeviceCode built without PKCE still polls.
  if (!dc.verifier.empty()) form.emplace_back("code_verifier", dc.verifier);

  for (;;) {
    // The wait comes before each request, so the first poll is one interval after the start. A
    // sleep cut short without cancellation ends the poll with ErrCanceled.
    if (!sleepFor(ctx, wait) || ctx.cancelled()) {
      return ctx.cancelled() ? ctx.err() : base::ErrCanceled;
    }
    // The comparison is strict, so with interval 5 and a 300-second window the polls run at 5
    // through 300 and the wake at 305 ends the loop.
    if (now() > deadline) return Error::New("the device code expired before it was approved");
    auto body = postForm(ctx, ep.TokenEndpoint, form);
    if (body.ok()) return decodeTokens(*body);
    const oauthError* oe = body.err().detail<oauthError>();
    if (oe != nullptr && oe->Code == "authorization_pending") continue;
    if (oe != nullptr && oe->Code == "slow_down") {
      // The increase persists: 5 becomes 10, then 15, and stays there unless another slow_down
      // comes.
      wait += std::chrono::seconds(5);
      continue;
    }
    // access_denied, any other OAuth error or a transport failure ends polling at once.
    return body.err();
  }
}

Result<Tokens> Refresh(const base::Context& ctx, const std::string& clientID,
                       const std::string& refreshToken, const Endpoints& ep) {
  auto body = postForm(ctx, ep.TokenEndpoint,
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", refreshToken},
                        {"client_id", clientID}});
  if (!body.ok()) return body.err();
  auto t = decodeTokens(*body);
  if (!t.ok()) return t.err();
  // When the issuer omits a new refresh token, the old one is carried over so the caller can
  // refresh again.
  if (t->RefreshToken.empty()) t->RefreshToken = refreshToken;
  return t;
}

Error Revoke(const base::Context& ctx, const std::string& clientID,
             const std::string& refreshToken, const Endpoints& ep) {
  // With nothing to revoke or nowhere to send it, the call succeeds without a request.
  if (ep.RevocationEndpoint.empty() || refreshToken.empty()) return Error();
  auto body = postForm(ctx, ep.RevocationEndpoint,
                       {{"token", refreshToken},
                        {"token_type_hint", "refresh_token"},
                        {"client_id", clientID}});
  // The body is ignored. Only a failed request or a non-2xx status is reported.
  return body.err();
}

Result<Tokens> ClientCredentials(const base::Context& ctx, const std::string& clientID,
                                 const std::string& clientSecret,
                                 const std::vector<std::string>& scopes, const Endpoints& ep) {
  Form form = {{"grant_type", "client_credentials"},
               {"client_id", clientID},
               {"client_secret", clientSecret}};
  if (!scopes.empty()) form.emplace_back("scope", joinScopes(scopes));
  auto body = postForm(ctx, ep.TokenEndpoint, form);
  if (!body.ok()) return body.err();
  auto t = decodeTokens(*body);
  if (!t.ok()) return t.err();
  // Any refresh token in the answer is dropped.
  t->RefreshToken.clear();
  return t;
}

}  // namespace vault::oidcauth
