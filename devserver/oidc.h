// The development OpenID Connect issuer: discovery, device authorisation
// with PKCE (S256), the token endpoint (device code, refresh token, client
// credentials), revocation, and the verification page where a person
// enters a user code and the subject to sign in as.
//
// Tokens are opaque random strings; the database keeps only their SHA-256.
// The issuer is for development: anyone who reaches the verification page
// can sign in as any subject.
#ifndef VAULT_DEVSERVER_OIDC_H_
#define VAULT_DEVSERVER_OIDC_H_

#include <cstdint>
#include <string>

#include "options.h"
#include "server.h"
#include "store.h"

namespace vault::devserver {

class Issuer {
 public:
  Issuer(Db& db, const Options& o, std::string url) : db_(db), o_(o), url_(std::move(url)) {}

  // The issuer identifier: the server's own URL.
  const std::string& url() const { return url_; }

  // Adds the issuer's endpoints and the verification page.
  void AddRoutes(Router& r);

  // Checks an Authorization header value ("Bearer <token>"); throws a 401
  // ApiError for a missing, unknown, expired or revoked token. The caller
  // holds the database lock.
  Principal Authenticate(const std::string& authorization);

  // Administration; the caller holds the lock inside a transaction.
  // Approves (or denies) the pending device code with this user code.
  void DecideDevice(const std::string& user_code, const std::string& subject, bool approve);

  struct ServiceAccount {
    std::string client_id;
    std::string secret;
    std::string subject;
  };
  // Registers a confidential client for the client-credentials grant. An
  // empty secret is generated; an empty subject is the client id.
  ServiceAccount AddServiceAccount(const std::string& client_id, const std::string& secret,
                                   const std::string& subject);

  // Ends the access tokens of `subject` now (and its refresh tokens too
  // with `include_refresh`). Returns how many tokens were ended.
  int64_t ExpireSubject(const std::string& subject, bool include_refresh);

  struct Issued {
    std::string access_token;
    int64_t expires_in = 0;
    std::string refresh_token;
    std::string scope;
  };
  // Issues tokens for a subject directly.
  Issued Mint(const std::string& subject, const std::string& client_id, const std::string& scope,
              bool with_refresh, const std::string& family = "");

 private:
  void Discovery(Call& c);
  void DeviceAuthorization(Call& c);
  void Token(Call& c);
  void Revoke(Call& c);
  void VerificationPage(Call& c);
  void VerificationSubmit(Call& c);

  void DeviceCodeGrant(Call& c, const std::string& client_id, const std::string& device_code,
                       const std::string& verifier);
  void RefreshGrant(Call& c, const std::string& client_id, const std::string& refresh_token);
  void ClientCredentialsGrant(Call& c, const std::string& client_id, const std::string& secret,
                              const std::string& scope);
  std::string NewUserCode();

  Db& db_;
  const Options& o_;
  std::string url_;
};

// Validates a subject: 1 to 200 bytes of printable UTF-8 without control
// characters.
bool ValidSubject(const std::string& s);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_OIDC_H_
