// Pieces of the sign-in flows and the token cache that callers outside the
// package do not use; declared here for the package's tests.
#ifndef VAULT_OIDCAUTH_INTERNAL_H_
#define VAULT_OIDCAUTH_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "oidcauth/oidcauth.h"

namespace vault::oidcauth {

// The most of an issuer's answer that is read.
inline constexpr size_t kMaxIssuerBody = size_t{1} << 20;  // 1,048,576 bytes

// The detail of an issuer's non-2xx answer: the HTTP status and the
// answer's "error" and "error_description".
struct oauthError {
  int Status = 0;
  std::string Code;
  std::string Desc;

  // "code: description", the code alone, or "the issuer returned <status>".
  std::string text() const;
};

// An error carrying `e` as its detail, with e.text() as its text.
base::Error newOAuthError(oauthError e);

// A PKCE pair: a 43-character base64url verifier made from 32 random
// bytes, and its S256 challenge.
struct pkcePair {
  std::string verifier;
  std::string challenge;
};
base::Result<pkcePair> pkce();
// The S256 challenge of `verifier`: base64url (unpadded) of its SHA-256.
std::string pkceChallenge(std::string_view verifier);

// Decodes a token answer. ExpiresAt is set from "expires_in" (when above 0)
// relative to the package clock.
base::Result<Tokens> decodeTokens(std::string_view body);

using Form = std::vector<std::pair<std::string, std::string>>;

// POSTs `form` (keys sorted) to `url` and returns the body of a 2xx answer
// (at most kMaxIssuerBody bytes). Any other status is an oauthError;
// transport and request-building failures are returned as they are.
base::Result<std::string> postForm(const base::Context& ctx, const std::string& url,
                                   const Form& form);

// The package clock (see SetClock).
base::TimePoint now();

// One entry of the cache file as read. `offset` keeps the zone offset
// (seconds east of UTC) that "expiresAt" was written with, so that entries
// this device does not touch are written back as they were; entries put by
// Store have none and are written in the local zone.
struct cacheEntry {
  Tokens tokens;
  std::optional<int> offset;
};

// Reads the members of a token answer or cache entry into *t, as they
// are; *offset (when given) gets the zone offset "expiresAt" was written
// with. A member of the wrong type or an unreadable time is an error.
base::Error readTokens(const base::Json& j, Tokens* t, std::optional<int>* offset);

// The cache file. A null entry is kept as null.
struct tokenFile {
  int64_t V = 1;
  std::map<std::string, std::optional<cacheEntry>> Tokens;
};

struct loadedCache {
  std::string path;
  tokenFile file;
  bool exists = false;  // a file was there (readable or not)
};

// Reads the cache file. A missing or damaged file reads as an empty cache
// with version 1; other read failures and a failure to find the path are
// returned.
base::Result<loadedCache> loadCache();

// The cache file's bytes: indented JSON with a closing newline.
std::string encodeCache(const tokenFile& f);
// Decodes the cache file; an error means the file is damaged.
base::Result<tokenFile> decodeCache(std::string_view text);

// "expiresAt" as written: RFC 3339 with the fraction's trailing zeros
// dropped and the given zone offset ("Z" when 0), or the local zone when
// no offset is given; "0001-01-01T00:00:00Z" for the zero time.
std::string formatExpiresAt(base::TimePoint t, std::optional<int> offset);

}  // namespace vault::oidcauth

#endif  // VAULT_OIDCAUTH_INTERNAL_H_
