/*
 * Keeps a per-server trust store in one JSON file: pinned keyholder keys, per-item sequence and
 * generation high-water marks, and keyring entry epochs. Open reads and decodes the file, where a
 * missing file gives an empty store and a damaged one is refused. Pin and the Seen* methods check
 * each new value against what is held and update the in-memory File under the mutex. Nothing
 * reaches disk until Save encodes the whole File and replaces the file through a synced temporary
 * file, a rename and a directory sync.
 */
#include "pins/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "base/quote.h"

namespace vault::pins {

using base::Error;
using base::Json;
using base::OrderedJson;
using base::Result;

namespace {

// ---- decoding ----------------------------------------------------------
//
// Lenient in the usual way: unknown members are ignored, null or missing
// members leave the default, member names match exactly or else without
// regard to case (base::Member). A member of the wrong JSON type fails.

Error notAnObject(const std::string& what) {
  return Error::New("json: " + what + " is not an object");
}

// The object member `key` of `obj`; nullptr when it is absent or null.
Result<const Json*> readObject(const Json& obj, std::string_view key) {
  const Json* m = base::Member(obj, key);
  // Absent and null both give nullptr, so callers skip the member and keep their defaults; a
  // present member that is not an object is an error naming the member, quoted.
  if (m == nullptr || m->is_null()) return static_cast<const Json*>(nullptr);
  if (!m->is_object()) return notAnObject("member " + base::Quote(key));
  return m;
}

Error decodePinned(const Json& j, const std::string& id, Pinned* p) {
  // A null entry leaves *p untouched, so the caller's map lookup keeps a default-constructed
  // entry, which Save later writes as a full object.
  if (j.is_null()) return Error();
  if (!j.is_object()) return notAnObject("keyholder " + base::Quote(id));
  if (auto e = base::ReadString(j, "signPub", &p->signPub)) return e;
  if (auto e = base::ReadString(j, "ageRecipient", &p->ageRecipient)) return e;
  if (auto e = base::ReadString(j, "fingerprint", &p->fingerprint)) return e;
  if (auto e = base::ReadString(j, "kind", &p->kind)) return e;
  if (auto e = base::ReadString(j, "label", &p->label)) return e;
  if (auto e = base::ReadString(j, "pinnedAt", &p->pinnedAt)) return e;
  return base::ReadBool(j, "confirmed", &p->confirmed);
}

Error decodeItem(const Json& j, const std::string& id, Item* it) {
  if (j.is_null()) return Error();
  if (!j.is_object()) return notAnObject("item " + base::Quote(id));
  if (auto e = base::ReadInt(j, "highestSeq", &it->highestSeq)) return e;
  if (auto e = base::ReadString(j, "lastPrev", &it->lastPrev)) return e;
  return base::ReadInt(j, "highestGeneration", &it->highestGeneration);
}

Error decodeServer(const Json& j, const std::string& url, Server* s) {
  if (j.is_null()) return Error();
  if (!j.is_object()) return notAnObject("server " + base::Quote(url));
  if (auto e = base::ReadString(j, "owner", &s->owner)) return e;
  if (auto e = base::ReadString(j, "holderId", &s->holderId)) return e;

  auto keyholders = readObject(j, "keyholders");
  if (!keyholders.ok()) return keyholders.err();
  if (*keyholders != nullptr) {
    for (const auto& [id, v] : (*keyholders)->items()) {
      // operator[] creates the entry before decoding, so even a null value yields an entry; the
      // first bad entry stops the whole decode.
      if (auto e = decodePinned(v, id, &s->keyholders[id])) return e;
    }
  }
  auto items = readObject(j, "items");
  if (!items.ok()) return items.err();
  if (*items != nullptr) {
    for (const auto& [id, v] : (*items)->items()) {
      if (auto e = decodeItem(v, id, &s->items[id])) return e;
    }
  }
  auto epochs = readObject(j, "keyringEpochs");
  if (!epochs.ok()) return epochs.err();
  if (*epochs != nullptr) {
    const Json& obj = **epochs;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      // The member found is the one named exactly it.key().
      if (auto e = base::ReadInt(obj, it.key(), &s->keyringEpochs[it.key()])) return e;
    }
  }
  return Error();
}

// ---- encoding ----------------------------------------------------------

OrderedJson encodePinned(const Pinned& p) {
  // Members are written in insertion order, and all seven are always written.
  OrderedJson j = OrderedJson::object();
  j["signPub"] = p.signPub;
  j["ageRecipient"] = p.ageRecipient;
  j["fingerprint"] = p.fingerprint;
  j["kind"] = p.kind;
  j["label"] = p.label;
  j["pinnedAt"] = p.pinnedAt;
  j["confirmed"] = p.confirmed;
  return j;
}

OrderedJson encodeItem(const Item& it) {
  OrderedJson j = OrderedJson::object();
  j["highestSeq"] = it.highestSeq;
  // lastPrev and highestGeneration are left out at their defaults, so reading the file back
  // restores the same values; highestSeq is always written.
  if (!it.lastPrev.empty()) j["lastPrev"] = it.lastPrev;
  if (it.highestGeneration != 0) j["highestGeneration"] = it.highestGeneration;
  return j;
}

OrderedJson encodeServer(const Server& s) {
  OrderedJson j = OrderedJson::object();
  // owner and holderId are left out when empty, while the three maps are always written, even when
  // empty.
  if (!s.owner.empty()) j["owner"] = s.owner;
  if (!s.holderId.empty()) j["holderId"] = s.holderId;
  // std::map iterates in byte order, which is the order maps are written in.
  OrderedJson kh = OrderedJson::object();
  for (const auto& [id, p] : s.keyholders) kh[id] = encodePinned(p);
  j["keyholders"] = std::move(kh);
  OrderedJson items = OrderedJson::object();
  for (const auto& [id, it] : s.items) items[id] = encodeItem(it);
  j["items"] = std::move(items);
  OrderedJson epochs = OrderedJson::object();
  for (const auto& [id, e] : s.keyringEpochs) epochs[id] = e;
  j["keyringEpochs"] = std::move(epochs);
  return j;
}

// ---- files -------------------------------------------------------------

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string EncodeFile(const File& file) {
  OrderedJson j = OrderedJson::object();
  j["v"] = file.v;
  OrderedJson servers = OrderedJson::object();
  for (const auto& [url, s] : file.servers) servers[url] = encodeServer(s);
  j["servers"] = std::move(servers);
  // The "v" member comes before "servers", and the text ends with a newline.
  return base::Indented(j) + "\n";
}

Result<File> DecodeFile(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return parsed.err();
  const Json& j = *parsed;
  File f;
  // A JSON null document reads as an empty File with its default version, and a missing "v" also
  // keeps that default.
  if (j.is_null()) return f;
  if (!j.is_object()) return notAnObject("the pin file");
  if (auto e = base::ReadInt(j, "v", &f.v)) return e;
  auto servers = readObject(j, "servers");
  if (!servers.ok()) return servers.err();
  if (*servers != nullptr) {
    for (const auto& [url, v] : (*servers)->items()) {
      if (auto e = decodeServer(v, url, &f.servers[url])) return e;
    }
  }
  return f;
}

Result<std::string> DefaultPath() {
  // Precedence is VAULT_PINS_FILE, then XDG_STATE_HOME, then $HOME/.local/state, and an empty
  // variable counts as unset; for example HOME=/home/u alone gives
  // /home/u/.local/state/quillarn/vault/pins.json.
  std::string override = getenvString("VAULT_PINS_FILE");
  if (!override.empty()) return override;
  std::filesystem::path state = getenvString("XDG_STATE_HOME");
  if (state.empty()) {
    std::string home = getenvString("HOME");
    if (home.empty()) {
      return Error::Wrap(Error::New("$HOME is not defined"), "pins: no home directory");
    }
    state = std::filesystem::path(home) / ".local" / "state";
  }
  // lexically_normal collapses forms such as a trailing slash in XDG_STATE_HOME, so "/s/" gives
  // "/s/quillarn/vault/pins.json".
  return (state / "quillarn" / "vault" / "pins.json").lexically_normal().string();
}

Result<std::shared_ptr<Store>> Open(const std::string& path) {
  // The store exists before reading, so a missing file returns an empty store that will save to
  // this path.
  auto store = std::make_shared<Store>(path);
  auto text = base::ReadFile(path);
  if (!text.ok()) {
    if (base::is(text.err(), base::ErrNotExist)) return store;
    return Error::Wrap(text.err(), "pins: read " + path);
  }
  auto file = DecodeFile(*text);
  // Unlike a missing file, a decode failure is an error, so existing pins and high-water marks are
  // never silently replaced by an empty store.
  if (!file.ok()) {
    return Error::Wrap(file.err(), "pins: " + path +
                                       " is not readable as a pin file (refusing to start "
                                       "with an empty trust store)");
  }
  store->file_ = std::move(*file);
  return store;
}

Store::Store(std::string path) : path_(std::move(path)) {}

// operator[] inserts an empty Server for an unknown key, so even read-only calls such as Account
// and Keyholder add the server to the File and to Servers(); every caller here holds mu_ first.
Server& Store::server(const std::string& key) { return file_.servers[key]; }

Error Store::Save() {
  // The lock is held through the whole write so file_ cannot change mid-encode and two Saves never
  // share the temporary file at once.
  std::lock_guard<std::mutex> lock(mu_);
  const std::string dir = base::DirName(path_);
  if (auto e = base::MkdirAll(dir, 0700)) return Error::Wrap(e, "pins: mkdir");
  const std::string data = EncodeFile(file_);
  // The temporary file sits beside the target, so the rename replaces the file in one step and a
  // reader sees either the old or the new content.
  const std::string tmp = path_ + ".tmp";
  if (auto e = base::WriteFileSynced(tmp, data, 0600)) return Error::Wrap(e, "pins: write");
  if (auto e = base::Rename(tmp, path_)) return Error::Wrap(e, "pins: rename");
  // Without this the rename itself may not survive a crash, and the device
  // would come back with older high-water marks.
  if (auto e = base::SyncDir(dir)) return Error::Wrap(e, "pins: rename");
  return Error();
}

std::pair<std::string, std::string> Store::Account(const std::string& srv) {
  std::lock_guard<std::mutex> lock(mu_);
  // A server never set returns two empty strings.
  const Server& s = server(srv);
  return {s.owner, s.holderId};
}

void Store::SetAccount(const std::string& srv, const std::string& owner,
                       const std::string& holderId) {
  std::lock_guard<std::mutex> lock(mu_);
  Server& s = server(srv);
  s.owner = owner;
  s.holderId = holderId;
}

std::optional<Pinned> Store::Keyholder(const std::string& srv, const std::string& keyholderId) {
  std::lock_guard<std::mutex> lock(mu_);
  const Server& s = server(srv);
  auto it = s.keyholders.find(keyholderId);
  if (it == s.keyholders.end()) return std::nullopt;
  return it->second;
}

Error Store::Pin(const std::string& srv, const std::string& keyholderId, const Pinned& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  Server& s = server(srv);
  // The first sighting of a keyholder is pinned as given. Later calls must carry the same signPub
  // and ageRecipient; otherwise the result is ErrKeyChanged and the pin is left unchanged. A
  // matching call can set confirmed but never clear it, replaces the label, and keeps the first
  // fingerprint, kind and pinnedAt.
  auto it = s.keyholders.find(keyholderId);
  if (it == s.keyholders.end()) {
    s.keyholders.emplace(keyholderId, entry);
    return Error();
  }
  Pinned& have = it->second;
  if (have.signPub != entry.signPub || have.ageRecipient != entry.ageRecipient) {
    return Error::WrapText(ErrKeyChanged, ErrKeyChanged.text() + ": keyholder " + keyholderId);
  }
  if (entry.confirmed) have.confirmed = true;
  have.label = entry.label;
  return Error();
}

Error Store::SeenSeq(const std::string& srv, const std::string& itemId, int64_t seq,
                     const std::string& prev) {
  std::lock_guard<std::mutex> lock(mu_);
  Server& s = server(srv);
  auto it = s.items.find(itemId);
  // An equal seq is accepted and only a lower one is a rollback. For example, with highestSeq 7,
  // seq 7 passes and records prev, while seq 6 fails with "is at seq 7, the server served seq 6".
  // An unknown item accepts any seq.
  if (it != s.items.end() && seq < it->second.highestSeq) {
    return Error::WrapText(ErrRollback, ErrRollback.text() + ": item " + itemId + " is at seq " +
                                            std::to_string(it->second.highestSeq) +
                                            ", the server served seq " + std::to_string(seq));
  }
  Item& item = s.items[itemId];
  // The check above guarantees seq is at least the stored mark, so highestSeq never goes down.
  item.highestSeq = seq;
  item.lastPrev = prev;
  return Error();
}

Error Store::SeenGeneration(const std::string& srv, const std::string& itemId,
                            int64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  Server& s = server(srv);
  auto it = s.items.find(itemId);
  // Same rule for generations: an equal one passes, a lower one is ErrRollback. Only
  // highestGeneration changes, and a new item starts with highestSeq 0.
  if (it != s.items.end() && generation < it->second.highestGeneration) {
    return Error::WrapText(ErrRollback, ErrRollback.text() + ": item " + itemId +
                                            " was rotated to generation " +
                                            std::to_string(it->second.highestGeneration) +
                                            ", the server served generation " +
                                            std::to_string(generation));
  }
  s.items[itemId].highestGeneration = generation;
  return Error();
}

Error Store::SeenEpoch(const std::string& srv, const std::string& entryId, int64_t epoch) {
  std::lock_guard<std::mutex> lock(mu_);
  Server& s = server(srv);
  auto it = s.keyringEpochs.find(entryId);
  // Epochs follow the same rule: equal or higher is recorded, lower is rejected with both numbers
  // in the text.
  if (it != s.keyringEpochs.end() && epoch < it->second) {
    return Error::WrapText(ErrRollback, ErrRollback.text() + ": keyring entry " + entryId +
                                            " is at epoch " + std::to_string(it->second) +
                                            ", the server served epoch " +
                                            std::to_string(epoch));
  }
  s.keyringEpochs[entryId] = epoch;
  return Error();
}

std::vector<std::string> Store::Servers() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.reserve(file_.servers.size());
  for (const auto& [url, s] : file_.servers) out.push_back(url);
  return out;  // std::map keeps them in byte order
}

File Store::Contents() {
  std::lock_guard<std::mutex> lock(mu_);
  // The File is returned by value, taken under the lock, so the caller can read it without holding
  // mu_.
  return file_;
}

}  // namespace vault::pins
