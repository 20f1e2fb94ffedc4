/*
 * Reads, edits and rewrites the device key file for one server at a time. loadFile resolves the
 * path with SecretKeyPath, reads the text and decodes it into an skFile, with a missing file read
 * as an empty one. SaveSecretKey changes a single map entry, encodes the whole file, writes it to
 * "<path>.tmp", renames that over the file and syncs the directory. LoadSecretKey and EnrolledAt
 * only read. Every JSON tree and text buffer that held key text is wiped once it has been used.
 */
#include "account/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "account/secret_key.h"
#include "base/files.h"
#include "base/json.h"
#include "base/quote.h"

namespace vault::account {

using base::Error;
using base::Json;
using base::OrderedJson;
using base::Result;
using base::SecretBytes;

namespace {

// One server's entry. The Secret Key's text is wiped with the entry.
struct skEntry {
  std::string owner;
  std::string holderId;
  std::string secretKey;

  skEntry() = default;
  skEntry(const skEntry&) = default;
  skEntry& operator=(const skEntry&) = default;
  // Copies are defaulted, so each copy holds its own key text and wipes it when it is destroyed.
  ~skEntry() { base::Wipe(secretKey); }
};

struct skFile {
  // Stays 1 for a new or empty file; a "v" read from the file replaces it and is written back
  // unchanged.
  int64_t v = 1;
  std::map<std::string, skEntry> keys;  // sorted by server
};

// Overwrites every string value in a JSON tree: the trees here hold Secret
// Keys in their text form.
template <class J>
void wipeStrings(J& j) {
  if (j.is_string()) {
    // get_ref gives the string stored in the node, so the wipe reaches the tree's own buffer and
    // not a copy.
    base::Wipe(j.template get_ref<std::string&>());
  } else if (j.is_structured()) {
    for (auto& child : j) wipeStrings(child);
  }
}

Result<skFile> decode(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return parsed.err();
  Json& j = *parsed;
  skFile f;
  // Running the checks in a lambda lets wipeStrings run on the parsed tree on every exit, whether
  // decoding failed or not.
  Error err = [&]() -> Error {
    // A document that is just null reads as a file with no entries.
    if (j.is_null()) return Error();
    if (!j.is_object()) return Error::New("json: the key file is not an object");
    if (auto e = base::ReadInt(j, "v", &f.v)) return e;
    const Json* keys = base::Member(j, "keys");
    if (keys == nullptr || keys->is_null()) return Error();
    if (!keys->is_object()) return Error::New("json: member \"keys\" is not an object");
    for (const auto& [server, entry] : keys->items()) {
      // The entry is created before the null check, so a null entry counts as enrolled with empty
      // strings and is written back that way.
      skEntry& e = f.keys[server];
      if (entry.is_null()) continue;
      if (!entry.is_object()) {
        return Error::New("json: key entry " + base::Quote(server) + " is not an object");
      }
      if (auto r = base::ReadString(entry, "owner", &e.owner)) return r;
      if (auto r = base::ReadString(entry, "holderId", &e.holderId)) return r;
      if (auto r = base::ReadString(entry, "secretKey", &e.secretKey)) return r;
    }
    return Error();
  }();
  wipeStrings(j);
  if (err) return err;
  return f;
}

std::string encode(const skFile& f) {
  // OrderedJson keeps insertion order, so the members always come out as v, keys, then owner,
  // holderId, secretKey; the std::map gives the servers in sorted order.
  OrderedJson j = OrderedJson::object();
  j["v"] = f.v;
  OrderedJson keys = OrderedJson::object();
  for (const auto& [server, e] : f.keys) {
    OrderedJson entry = OrderedJson::object();
    entry["owner"] = e.owner;
    entry["holderId"] = e.holderId;
    entry["secretKey"] = e.secretKey;
    keys[server] = std::move(entry);
  }
  j["keys"] = std::move(keys);
  std::string out = base::Indented(j) + "\n";
  // The returned text still holds the key text; SaveSecretKey wipes it once it has been written.
  wipeStrings(j);
  return out;
}

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Resolves the path and reads the file; a missing file is an empty one.
Result<skFile> loadFile(std::string* pathOut = nullptr) {
  auto path = SecretKeyPath();
  if (!path.ok()) return path.err();
  if (pathOut != nullptr) *pathOut = *path;
  auto text = base::ReadFile(*path);
  if (!text.ok()) {
    // The first save on a device therefore starts from an empty file. Any other read error is
    // reported with the path.
    if (base::is(text.err(), base::ErrNotExist)) return skFile{};
    return Error::Wrap(text.err(), "account: read " + *path);
  }
  auto f = decode(*text);
  base::Wipe(*text);
  if (!f.ok()) {
    return Error::Wrap(f.err(), "account: " + *path + " is not readable as a key file");
  }
  return f;
}

}  // namespace

Result<std::string> SecretKeyPath() {
  std::string override = getenvString("VAULT_SECRET_KEY_FILE");
  // The override is returned exactly as given, without normalising it.
  if (!override.empty()) return override;
  std::filesystem::path state = getenvString("XDG_STATE_HOME");
  if (state.empty()) {
    std::string home = getenvString("HOME");
    if (home.empty()) {
      return Error::Wrap(Error::New("$HOME is not defined"), "account: no home directory");
    }
    state = std::filesystem::path(home) / ".local" / "state";
  }
  // lexically_normal collapses the doubled separator that a trailing slash in $XDG_STATE_HOME or
  // $HOME would otherwise leave.
  return (state / "quillarn" / "vault" / "keys.json").lexically_normal().string();
}

Error SaveSecretKey(const std::string& server, const std::string& owner,
                    const std::string& holderId, const SecretBytes& key) {
  // The size is checked before the file is read, so a wrong-sized key never creates a directory or
  // touches the file.
  if (key.size() != kSecretKeySize) {
    return Error::New("account: a Secret Key is " + std::to_string(kSecretKeySize) +
                      " bytes, got " + std::to_string(key.size()));
  }
  std::string path;
  auto f = loadFile(&path);
  // A file that cannot be decoded fails here, before anything is written, so it is never replaced.
  if (!f.ok()) return f.err();
  skEntry& e = f->keys[server];
  e.owner = owner;
  e.holderId = holderId;
  // The old key text is wiped before assignment drops its buffer.
  base::Wipe(e.secretKey);
  e.secretKey = std::string(FormatSecretKey(key).view());

  std::string data = encode(*f);
  const std::string dir = base::DirName(path);
  Error err = base::MkdirAll(dir, 0700);
  if (err) {
    err = Error::Wrap(err, "account: mkdir");
  } else if (Error w = base::WriteFileSynced(path + ".tmp", data, 0600)) {
    err = Error::Wrap(w, "account: write key file");
  } else if (Error r = base::Rename(path + ".tmp", path)) {
    // The rename's error is passed on without an "account:" prefix.
    err = r;
  } else {
    // Flush the rename too, so a crash cannot bring back the old file.
    err = base::SyncDir(dir);
  }
  // Runs on every path, the failing steps included.
  base::Wipe(data);
  return err;
}

Result<SecretBytes> LoadSecretKey(const std::string& server) {
  // An empty variable counts as unset, and the file is then read.
  std::string fromEnv = getenvString("VAULT_SECRET_KEY");
  if (!fromEnv.empty()) {
    auto key = ParseSecretKey(fromEnv);
    base::Wipe(fromEnv);
    return key;
  }
  auto f = loadFile();
  if (!f.ok()) return f.err();
  auto it = f->keys.find(server);
  // An entry whose key text is empty answers like a missing entry. WrapText keeps ErrNoSecretKey
  // matchable with base::is and appends the server.
  if (it == f->keys.end() || it->second.secretKey.empty()) {
    return Error::WrapText(ErrNoSecretKey, ErrNoSecretKey.text() + ": " + server);
  }
  // A key that fails to parse returns ParseSecretKey's own error, which does not match
  // ErrNoSecretKey.
  return ParseSecretKey(it->second.secretKey);
}

Enrolment EnrolledAt(const std::string& server) {
  // Every load error is swallowed and answered as not enrolled.
  auto f = loadFile();
  if (!f.ok()) return {};
  auto it = f->keys.find(server);
  if (it == f->keys.end()) return {};
  return {it->second.owner, it->second.holderId, true};
}

}  // namespace vault::account
