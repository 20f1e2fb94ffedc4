// The token cache: one JSON file with the tokens of every server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "oidcauth/internal.h"
#include "oidcauth/oidcauth.h"

namespace vault::oidcauth {

using base::Error;
using base::Json;
using base::OrderedJson;
using base::Result;

namespace chr = std::chrono;

namespace {

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The zone offset at the end of a time that ParseRFC3339 accepted.
int offsetOf(std::string_view text) {
  // A non-Z suffix is "±hh:mm", always the last six characters. For example, "+05:30" gives
  // (5*3600 + 30*60) = 19800 seconds.
  if (text.empty() || text.back() == 'Z') return 0;
  std::string_view z = text.substr(text.size() - 6);
  int secs = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[4] - '0') * 10 + (z[5] - '0')) * 60;
  return z[0] == '-' ? -secs : secs;
}

// The optional fields are written only when set. access_token and expiresAt are always written, so
// the JSON key order is fixed for the tests' exact file form.
OrderedJson encodeEntry(const cacheEntry& e) {
  const Tokens& t = e.tokens;
  OrderedJson j = OrderedJson::object();
  j["access_token"] = t.AccessToken;
  if (!t.RefreshToken.empty()) j["refresh_token"] = t.RefreshToken;
  if (!t.TokenType.empty()) j["token_type"] = t.TokenType;
  if (t.ExpiresIn != 0) j["expires_in"] = t.ExpiresIn;
  // e.offset is the zone the entry was read with. Entries that were just stored carry nullopt and
  // get the local zone.
  j["expiresAt"] = formatExpiresAt(t.ExpiresAt, e.offset);
  return j;
}

}  // namespace

bool Tokens::Valid() const {
  if (AccessToken.empty()) return false;
  // The zero time means no known expiry, and the token counts as valid.
  if (IsZeroTime(ExpiresAt)) return true;
  // The token must outlive now() by more than a full minute. At exactly now+60s it is already
  // treated as expired.
  return now() + chr::seconds(60) < ExpiresAt;
}

// offset is in seconds east of UTC. Without one, the local zone is used. The zero time always
// prints in the fixed literal form, whatever the offset.
std::string formatExpiresAt(base::TimePoint t, std::optional<int> offset) {
  if (IsZeroTime(t)) return "0001-01-01T00:00:00Z";
  if (!offset) return base::FormatRFC3339NanoLocal(t);

  // The wall-clock time in the zone, then the zone.
  base::TimePoint wall = t + chr::seconds(*offset);
  // Floor, not truncate, so that times before the epoch still get a non-negative fraction of the
  // second.
  auto secs = chr::floor<chr::seconds>(wall);
  auto days = chr::floor<chr::days>(secs);
  chr::year_month_day ymd(days);
  chr::hh_mm_ss hms(secs - days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  // The nine-digit fraction is trimmed of trailing zeros: 10ms becomes ".010000000", then ".01".
  long long nanos = (wall - secs).count();
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  // Any seconds left over in the offset are dropped. For example, -12600s gives -210 minutes,
  // which prints as "-03:30".
  int mins = *offset / 60;
  if (mins == 0) return out + "Z";
  char sign = mins < 0 ? '-' : '+';
  if (mins < 0) mins = -mins;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, mins / 60, mins % 60);
  return out + buf;
}

Error readTokens(const Json& j, Tokens* t, std::optional<int>* offset) {
  if (Error e = base::ReadString(j, "access_token", &t->AccessToken)) return e;
  if (Error e = base::ReadString(j, "refresh_token", &t->RefreshToken)) return e;
  if (Error e = base::ReadString(j, "token_type", &t->TokenType)) return e;
  if (Error e = base::ReadInt(j, "expires_in", &t->ExpiresIn)) return e;
  std::string at;
  if (Error e = base::ReadString(j, "expiresAt", &at)) return e;
  // A missing or empty expiresAt leaves ExpiresAt untouched, and offset is set only when a time
  // was read. Any field that reads badly fails the whole entry.
  if (!at.empty()) {
    auto parsed = base::ParseRFC3339(at);
    if (!parsed.ok()) return parsed.err();
    // Times before the range of TimePoint, such as 0001-01-01T00:00:00Z,
    // come back as its lowest value: they are the zero time.
    t->ExpiresAt = *parsed == base::TimePoint::min() ? kZeroTime : *parsed;
    // The offset is remembered so that Store can rewrite this entry in the same zone it was read
    // in.
    if (offset) *offset = offsetOf(at);
  }
  return Error();
}

Result<tokenFile> decodeCache(std::string_view text) {
  auto j = base::ParseJson(text);
  if (!j.ok()) return j.err();
  tokenFile f;
  // A JSON null document decodes as an empty cache with f's default version.
  if (j->is_null()) return f;
  if (!j->is_object()) return Error::New("the token cache is not a JSON object");
  if (Error e = base::ReadInt(*j, "v", &f.V)) return e;
  const Json* tokens = base::Member(*j, "tokens");
  // A missing or null "tokens" also means no entries, but the version read above is kept.
  if (tokens == nullptr || tokens->is_null()) return f;
  if (!tokens->is_object()) return Error::New("the token cache's \"tokens\" is not an object");
  for (const auto& [server, v] : tokens->items()) {
    // Null entries are kept as nullopt, so that encodeCache writes them back as null.
    if (v.is_null()) {
      f.Tokens[server] = std::nullopt;
      continue;
    }
    if (!v.is_object()) return Error::New("a token cache entry is not an object");
    cacheEntry e;
    // The first bad entry fails the whole decode. loadCache then treats the file as empty.
    if (Error err = readTokens(v, &e.tokens, &e.offset)) return err;
    f.Tokens[server] = std::move(e);
  }
  return f;
}

std::string encodeCache(const tokenFile& f) {
  OrderedJson tokens = OrderedJson::object();
  // std::map iterates in sorted key order.
  for (const auto& [server, e] : f.Tokens) {
    tokens[server] = e ? encodeEntry(*e) : OrderedJson(nullptr);
  }
  OrderedJson j = OrderedJson::object();
  j["v"] = f.V;
  j["tokens"] = std::move(tokens);
  // The indented JSON ends with a newline.
  return base::Indented(j) + "\n";
}

Result<std::string> CachePath() {
  // VAULT_TOKEN_FILE is taken as given, so it may be relative. Otherwise the path is
  // XDG_STATE_HOME, or else $HOME/.local/state, followed by quillarn/vault/tokens.json. An empty
  // variable counts as unset.
  std::string override = getenvString("VAULT_TOKEN_FILE");
  if (!override.empty()) return override;
  std::filesystem::path state = getenvString("XDG_STATE_HOME");
  if (state.empty()) {
    std::string home = getenvString("HOME");
    if (home.empty()) return Error::New("$HOME is not defined");
    state = std::filesystem::path(home) / ".local" / "state";
  }
  return (state / "quillarn" / "vault" / "tokens.json").string();
}

Result<loadedCache> loadCache() {
  auto path = CachePath();
  if (!path.ok()) return path.err();
  loadedCache c;
  c.path = *path;
  auto text = base::ReadFile(c.path);
  if (!text.ok()) {
    // A missing file is not an error: the result is an empty cache with exists left false.
    if (base::is(text.err(), base::ErrNotExist)) return c;
    return text.err();
  }
  c.exists = true;
  // A damaged file reads as empty; the next write replaces it.
  if (auto f = decodeCache(*text); f.ok()) c.file = std::move(*f);
  return c;
}

// Every failure reads as absent: no path, an unreadable file, an unknown server or a null entry.
// The server key must match exactly.
std::optional<Tokens> Load(const std::string& server) {
  auto c = loadCache();
  if (!c.ok()) return std::nullopt;
  auto it = c->file.Tokens.find(server);
  if (it == c->file.Tokens.end() || !it->second) return std::nullopt;
  return it->second->tokens;
}

Error Store(const std::string& server, const Tokens& tokens) {
  auto c = loadCache();
  if (!c.ok()) return c.err();
  // The whole entry is replaced and nothing is merged from the old one. The nullopt offset makes
  // it written in the local zone.
  c->file.Tokens[server] = cacheEntry{tokens, std::nullopt};
  // The whole file is rewritten with mode 0600, so other servers' entries go back out as they were
  // decoded.
  return base::WriteFileAtomic(c->path, encodeCache(c->file), 0600);
}

Error Forget(const std::string& server) {
  auto c = loadCache();
  if (!c.ok()) return c.err();
  // A device that never stored tokens has nothing to forget.
  if (!c->exists) return Error();
  // An absent server still rewrites the file. A damaged file is therefore replaced by an empty
  // cache.
  c->file.Tokens.erase(server);
  return base::WriteFileAtomic(c->path, encodeCache(c->file), 0600);
}

}  // namespace vault::oidcauth
