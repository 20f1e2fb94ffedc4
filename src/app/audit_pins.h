// Audit heads recorded on this device, one file per server and owner.
#ifndef VAULT_APP_AUDIT_PINS_H_
#define VAULT_APP_AUDIT_PINS_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vault::app {

struct pinnedHead {
  uint64_t seq = 0;
  std::string head;
  std::string at;
  std::string seenAt;
  bool exists = false;
};

// Keeps ASCII letters, digits, "-" and "_"; every other character (a
// multi-byte one counts once) becomes one "_".
std::string sanitizeKey(const std::string& s);

// <pin store directory>/audit-heads/<server>.<owner>.json, both sanitised.
base::Result<std::string> headPinPath(const std::string& server, const std::string& owner);

base::Result<pinnedHead> readPinnedHead(const std::string& server, const std::string& owner);
base::Error writePinnedHead(const std::string& server, const std::string& owner, uint64_t seq,
                            const std::string& head, const std::string& at);

}  // namespace vault::app

#endif  // VAULT_APP_AUDIT_PINS_H_
