/*
 * Builds the tables that map command words to handlers. "list" and "vaults" share a handler, as do
 * "webhook" and "webhooks", and "vault list" and "vault create" reuse the top-level handlers. The
 * item, keyholder and invite tables are empty.
 */
#include "app/commands.h"

#include "app/handlers.h"

namespace vault::app {

std::map<std::string, Handler> topLevelCommands() {
  return {
      {"login", cmdLogin},
      {"logout", cmdLogout},
      {"whoami", cmdWhoami},
      {"list", cmdVaultList},
      {"vaults", cmdVaultList},
      {"create", cmdVaultCreate},
      {"webhook", cmdWebhook},
      {"webhooks", cmdWebhook},
      {"audit", cmdAudit},
  };
}

std::map<std::string, Handler> vaultCommands() {
  return {
      {"list", cmdVaultList},
      {"create", cmdVaultCreate},
  };
}

std::map<std::string, Handler> itemCommands() { return {}; }
std::map<std::string, Handler> keyholderCommands() { return {}; }
std::map<std::string, Handler> inviteCommands() { return {}; }

}  // namespace vault::app
