#include "app/commands.h"

namespace vault::app {

std::map<std::string, Handler> topLevelCommands() {
  std::map<std::string, Handler> t;
  return t;
}

std::map<std::string, Handler> vaultCommands() { return {}; }
std::map<std::string, Handler> itemCommands() { return {}; }
std::map<std::string, Handler> keyholderCommands() { return {}; }
std::map<std::string, Handler> inviteCommands() { return {}; }

}  // namespace vault::app
