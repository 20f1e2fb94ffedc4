// Administration: the admin routes of a running server, and the
// subcommands that call them.
//
// Routes (all need the admin token as "Authorization: Bearer <token>"):
//   POST /admin/owners            {"owner", "subs": [...]}  add a namespace and members
//   GET  /admin/owners                                      namespaces and members
//   POST /admin/device/approve    {"userCode", "subject"}  approve a device sign-in
//   POST /admin/device/deny       {"userCode"}
//   POST /admin/service-accounts  {"clientId", "secret"?, "subject"?}
//   POST /admin/tokens            {"subject", "clientId"?, "offline"?}  mint tokens
//   POST /admin/tokens/expire     {"subject", "includeRefresh"?}
#ifndef VAULT_DEVSERVER_ADMIN_H_
#define VAULT_DEVSERVER_ADMIN_H_

#include <string>
#include <vector>

namespace vault::devserver {

// True when `word` names an administration subcommand.
bool IsAdminCommand(const std::string& word);

// Runs an administration subcommand (`args` begins with its first word)
// against a running server; prints to stdout/stderr and returns the exit
// code.
int RunAdminCommand(const std::vector<std::string>& args);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_ADMIN_H_
