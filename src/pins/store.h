// The pin store: this device's trust store.
//
// One JSON file, pins.json, remembers per vault server which account the
// device belongs to, the public keys of the keyholders it has pinned (trust
// on first use, later confirmed out of band), and the high-water marks it
// has seen: the highest manifest sequence and key generation per item and
// the highest epoch per keyring entry. A server that serves anything older
// is refused with ErrRollback.
//
// A Store lives for one command: opened at the start, changed in memory,
// and written back with Save after the steps whose effect must last. No
// operation other than Save touches the disk.
#ifndef VAULT_PINS_STORE_H_
#define VAULT_PINS_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vault::pins {

inline const base::Error ErrRollback = base::Error::Sentinel(
    "the server served an older state than this device has already seen");
inline const base::Error ErrKeyChanged =
    base::Error::Sentinel("this keyholder's signing key differs from the pinned one");

// One pinned keyholder. Every member is always written.
struct Pinned {
  std::string signPub;       // Ed25519 public key, as in the keyholder record
  std::string ageRecipient;  // age X25519 recipient
  std::string fingerprint;
  std::string kind;
  std::string label;
  std::string pinnedAt;  // RFC 3339, UTC, when first pinned
  bool confirmed = false;

  bool operator==(const Pinned&) const = default;
};

// High-water marks for one item.
struct Item {
  int64_t highestSeq = 0;       // always written
  std::string lastPrev;         // left out when empty; recorded, never compared
  int64_t highestGeneration = 0;  // left out when 0

  bool operator==(const Item&) const = default;
};

// What the device knows about one server.
struct Server {
  std::string owner;     // left out when empty
  std::string holderId;  // left out when empty
  std::map<std::string, Pinned> keyholders;
  std::map<std::string, Item> items;
  std::map<std::string, int64_t> keyringEpochs;

  bool operator==(const Server&) const = default;
};

// The whole file. Servers are keyed by base URL exactly as the session
// resolved it (no trailing "/").
struct File {
  int64_t v = 1;
  std::map<std::string, Server> servers;

  bool operator==(const File&) const = default;
};

// The file's text: members in declared order, maps sorted by key, two-space
// indentation, one closing newline.
std::string EncodeFile(const File& file);
// Decodes the file's text leniently: unknown members are ignored, member
// names match exactly or else without regard to case, null and missing
// members keep their defaults (a missing "v" stays 1). Wrong JSON types
// and text that is not JSON are errors.
base::Result<File> DecodeFile(std::string_view text);

// The store's path: $VAULT_PINS_FILE as it stands when non-empty, else
// <state>/quillarn/vault/pins.json where <state> is $XDG_STATE_HOME when
// non-empty, else $HOME/.local/state. Files that belong beside the pin
// store (recorded audit heads) live in the same directory.
base::Result<std::string> DefaultPath();

class Store;

// Opens the store at `path`. A missing file gives an empty store (a fresh
// device); a file that cannot be read or decoded is an error, and the file
// is left as it is: a damaged trust store is never replaced by an empty one.
base::Result<std::shared_ptr<Store>> Open(const std::string& path);

// Every operation holds the store's mutex from its first step to its last,
// Save included. Operations that take a server add an empty entry for it
// when it has none, so even a lookup is written by a later Save.
class Store {
 public:
  explicit Store(std::string path);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return path_; }

  // Writes the whole store to Path() + ".tmp" (mode 0600, directories 0700),
  // flushes it, renames it over Path() and flushes the directory. A failure
  // leaves the previous file intact; the error names the step ("pins:
  // mkdir", "pins: write", "pins: rename").
  base::Error Save();

  // The owner and holder id recorded for `server`; empty when none.
  std::pair<std::string, std::string> Account(const std::string& server);
  // Records owner and holder id for `server`, replacing both.
  void SetAccount(const std::string& server, const std::string& owner,
                  const std::string& holderId);

  // The pinned entry for a keyholder, if there is one.
  std::optional<Pinned> Keyholder(const std::string& server, const std::string& keyholderId);

  // Pins a keyholder on first sight (trust on first use). A keyholder
  // already pinned must come with the same signPub and ageRecipient, else
  // the result wraps ErrKeyChanged and nothing changes; when they match,
  // the label is replaced, confirmed can only turn true, and fingerprint,
  // kind and pinnedAt stay as first recorded. `entry.pinnedAt` is the
  // caller's current time (RFC 3339, UTC).
  base::Error Pin(const std::string& server, const std::string& keyholderId,
                  const Pinned& entry);

  // High-water marks. Equal values pass; a strictly smaller one than
  // recorded fails wrapping ErrRollback and changes nothing.
  base::Error SeenSeq(const std::string& server, const std::string& itemId, int64_t seq,
                      const std::string& prev);
  base::Error SeenGeneration(const std::string& server, const std::string& itemId,
                             int64_t generation);
  base::Error SeenEpoch(const std::string& server, const std::string& entryId, int64_t epoch);

  // Every server key, ascending by byte order.
  std::vector<std::string> Servers();

  // A copy of the decoded file as it stands in memory.
  File Contents();

 private:
  friend base::Result<std::shared_ptr<Store>> Open(const std::string& path);

  Server& server(const std::string& key);  // callers hold mu_

  const std::string path_;
  std::mutex mu_;
  File file_;
};

}  // namespace vault::pins

#endif  // VAULT_PINS_STORE_H_
