// The command tables the dispatcher routes to. Each family of commands
// lives in its own cmd_*.cc file and contributes its rows here.
#ifndef VAULT_APP_COMMANDS_H_
#define VAULT_APP_COMMANDS_H_

#include <map>
#include <string>

#include "app/run.h"

namespace vault::app {

// Top-level words (other than the four two-word routers).
std::map<std::string, Handler> topLevelCommands();
// Sub-words of "vault", "item", "keyholder" and "invite".
std::map<std::string, Handler> vaultCommands();
std::map<std::string, Handler> itemCommands();
std::map<std::string, Handler> keyholderCommands();
std::map<std::string, Handler> inviteCommands();

}  // namespace vault::app

#endif  // VAULT_APP_COMMANDS_H_
