// Command handlers, one family per cmd_*.cc file.
#ifndef VAULT_APP_HANDLERS_H_
#define VAULT_APP_HANDLERS_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vault::app {

using Args = std::vector<std::string>;

#define VAULT_HANDLER(name) \
  base::Error name(const base::Context& ctx, const Args& args, std::ostream& out)

// cmd_vault.cc
VAULT_HANDLER(cmdWhoami);
VAULT_HANDLER(cmdVaultList);
VAULT_HANDLER(cmdVaultCreate);
// cmd_login.cc
VAULT_HANDLER(cmdLogin);
VAULT_HANDLER(cmdLogout);
// cmd_audit.cc
VAULT_HANDLER(cmdAudit);
// cmd_webhook.cc
VAULT_HANDLER(cmdWebhook);

#undef VAULT_HANDLER

struct revokeOutcome {
  bool revoked = false;
  std::string note;
};
// Revokes the server's cached sign-in at its issuer, if it can.
revokeOutcome revokeSession(const base::Context& ctx, const std::string& server);

}  // namespace vault::app

#endif  // VAULT_APP_HANDLERS_H_
