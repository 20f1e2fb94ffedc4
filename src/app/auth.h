// Finding a server's sign-in issuer.
#ifndef VAULT_APP_AUTH_H_
#define VAULT_APP_AUTH_H_

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vault::app {

struct authInfo {
  std::string issuer;    // empty: the server runs in open mode
  std::string clientID;  // the CLI's client id at the issuer
};

// Asks the server's health endpoint which issuer and client id to use;
// `clientIDOverride`, when not empty, replaces the published client id.
base::Result<authInfo> discoverAuth(const base::Context& ctx, const std::string& server,
                                    const std::string& clientIDOverride);

}  // namespace vault::app

#endif  // VAULT_APP_AUTH_H_
