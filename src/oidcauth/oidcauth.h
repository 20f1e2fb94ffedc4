// Sign-in at a server's OpenID Connect issuer, and the token cache.
//
// A device signs in with the OAuth 2.0 device authorization grant,
// protected by PKCE (S256): Discover finds the issuer's endpoints,
// StartDevice asks for a device code, and PollDevice waits until a person
// has approved it. Refresh renews an access token, Revoke ends a sign-in,
// and ClientCredentials gets a service account's tokens. The tokens of each
// server are kept in one small JSON file on the device (CachePath, Load,
// Store, Forget).
//
// Issuer requests go through a shared HTTP client with no time limit of its
// own: they end on completion, failure or cancellation of the context.
#ifndef VAULT_OIDCAUTH_OIDCAUTH_H_
#define VAULT_OIDCAUTH_OIDCAUTH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace vault::oidcauth {

// The issuer refused a requested scope (an "invalid_scope" answer when a
// device code was requested). The returned error reads
// "the issuer refused a requested scope: <issuer's error text>".
inline const base::Error ErrScopeRefused =
    base::Error::Sentinel("the issuer refused a requested scope");

// The discovery document names no device authorization endpoint. Discover
// returns it together with the endpoints it did find.
inline const base::Error ErrNoDeviceEndpoint = base::Error::Sentinel(
    "this issuer does not advertise a device authorization endpoint (on Keycloak, enable "
    "`oauth2.device.authorization.grant.enabled` on the client)");

// The issuer's endpoints, from its discovery document.
struct Endpoints {
  std::string Issuer;                       // "issuer", as the document states it
  std::string DeviceAuthorizationEndpoint;  // "device_authorization_endpoint"
  std::string TokenEndpoint;                // "token_endpoint"
  std::string RevocationEndpoint;           // "revocation_endpoint"; may be empty
};

// The answer to a device authorization request.
struct DeviceCode {
  std::string DeviceCode;               // "device_code": sent when polling
  std::string UserCode;                 // "user_code": typed by the person
  std::string VerificationURI;          // "verification_uri"
  std::string VerificationURIComplete;  // "verification_uri_complete"; preferred when set
  int64_t ExpiresIn = 0;                // "expires_in": lifetime in seconds
  int64_t Interval = 0;                 // "interval": seconds between polls
  // The PKCE verifier made for this request; never written anywhere.
  std::string verifier;
};

// The zero time: an expiry that is not known. Written to the cache as
// "0001-01-01T00:00:00Z".
inline constexpr base::TimePoint kZeroTime{};
inline bool IsZeroTime(base::TimePoint t) { return t == kZeroTime; }

// One server's sign-in, and the entry of the token cache.
struct Tokens {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token", left out when empty
  std::string TokenType;     // "token_type", left out when empty
  int64_t ExpiresIn = 0;     // "expires_in", left out when 0
  // "expiresAt": when the access token expires; kZeroTime when unknown.
  base::TimePoint ExpiresAt = kZeroTime;

  // True when there is an access token and it is not within 60 seconds of
  // its expiry. A token without a known expiry never expires here.
  bool Valid() const;
};

// Reads the issuer's discovery document (issuer + "/.well-known/openid-
// configuration") and checks that it names the same issuer (compared with
// trailing "/" removed, letter case significant). Fills *out on success
// and also when the document names no device authorization endpoint: the
// result is then ErrNoDeviceEndpoint, which callers that need only the
// token endpoint may ignore.
base::Error Discover(const base::Context& ctx, const std::string& issuer, Endpoints* out);

// Requests a device code with a fresh PKCE pair. `scopes` may be empty (no
// "scope" field is sent then). An interval below 1 becomes 5 seconds.
base::Result<DeviceCode> StartDevice(const base::Context& ctx, const std::string& clientID,
                                     const std::vector<std::string>& scopes,
                                     const Endpoints& ep);

// Polls the token endpoint until the code is approved, refused or expired
// (at least 300 seconds after the start), or the context ends (its error is
// returned). The first poll is one full interval after the call; each
// "slow_down" adds 5 seconds to the interval.
base::Result<Tokens> PollDevice(const base::Context& ctx, const std::string& clientID,
                                const Endpoints& ep, const DeviceCode& dc);

// Renews the tokens. When the answer carries no refresh token, the given
// one is kept in the result.
base::Result<Tokens> Refresh(const base::Context& ctx, const std::string& clientID,
                             const std::string& refreshToken, const Endpoints& ep);

// Revokes a refresh token. Does nothing when the issuer publishes no
// revocation endpoint or the token is empty.
base::Error Revoke(const base::Context& ctx, const std::string& clientID,
                   const std::string& refreshToken, const Endpoints& ep);

// The client-credentials grant (service accounts). The result never holds a
// refresh token. `scopes` may be empty.
base::Result<Tokens> ClientCredentials(const base::Context& ctx, const std::string& clientID,
                                       const std::string& clientSecret,
                                       const std::vector<std::string>& scopes,
                                       const Endpoints& ep);

// The token cache file: $VAULT_TOKEN_FILE when set, else
// <state>/quillarn/vault/tokens.json where <state> is $XDG_STATE_HOME when
// set, else $HOME/.local/state.
base::Result<std::string> CachePath();

// The cached tokens of `server` (a base URL, exactly as the session
// resolved it). Nothing when there is no entry or the cache cannot be read;
// a damaged cache file reads as empty.
std::optional<Tokens> Load(const std::string& server);

// Puts `tokens` under `server`, keeping other servers' entries, and
// replaces the file atomically (mode 0600, directories 0700).
base::Error Store(const std::string& server, const Tokens& tokens);

// Deletes the entry of `server`, keeping other servers' entries. Writes
// nothing when there is no cache file; otherwise replaces it atomically.
base::Error Forget(const std::string& server);

// The time source of this package: the clock that stamps expiry times and
// validity checks, and the wait between polls (false when the context ended
// first). Tests replace them to run the polling schedule without waiting;
// empty functions restore the defaults (base::Now and Context::Sleep).
using NowFunc = std::function<base::TimePoint()>;
using SleepFunc = std::function<bool(const base::Context&, base::Duration)>;
void SetClock(NowFunc now, SleepFunc sleep);

}  // namespace vault::oidcauth

#endif  // VAULT_OIDCAUTH_OIDCAUTH_H_
