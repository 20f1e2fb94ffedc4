// Lookups shared by the route handlers of the storage areas.
#ifndef VAULT_DEVSERVER_ROUTES_COMMON_H_
#define VAULT_DEVSERVER_ROUTES_COMMON_H_

#include <optional>
#include <string>

#include "server.h"

namespace vault::devserver {

struct ItemRow {
  std::string id;
  std::string vault_id;
  std::string name;
  std::optional<std::string> sealed;
  std::string created_at;
  std::optional<std::string> deleted_at;
};

// 404 "unknown_vault" unless the owner has this vault.
void RequireVault(Call& c, const std::string& owner, const std::string& vault);
// The item, or 404 "unknown_item" (after RequireVault's check).
ItemRow LoadItem(Call& c, const std::string& owner, const std::string& vault, const std::string& item);
// 409 "item_deleted" for an item marked deleted.
void RequireWritable(const ItemRow& item);
// The item in the API's member order.
std::string ItemJson(const ItemRow& item);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_ROUTES_COMMON_H_
