/*
 * Records, per server and owner, the last audit chain head this device accepted, as a small JSON
 * file beside the pin store. sanitizeKey makes the server and owner usable in a file name,
 * headPinPath joins them under audit-heads, readPinnedHead parses the file and writePinnedHead
 * overwrites it. A missing file is not an error: reading then yields a pinnedHead whose exists is
 * false. The audit commands read a pin before comparing and write one after accepting a head.
 */
#include "app/audit_pins.h"

#include "base/files.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "pins/store.h"

namespace vault::app {

using base::Error;

// For example "a.b:9" becomes "a_b_9", and a two-byte "é" becomes a single "_".
std::string sanitizeKey(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // Skip the continuation bytes of a multi-byte character.
    size_t len = 1;
    // The lead byte gives the sequence length. A stray continuation byte or any other non-ASCII
    // lead keeps len 1 and becomes its own "_".
    if (c >= 0xC0 && c < 0xE0) {
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      len = 3;
    } else if (c >= 0xF0 && c < 0xF8) {
      len = 4;
    }
    size_t j = i + 1;
    while (j < s.size() && j < i + len && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    i = j;
  }
  return out;
}

// An error locating the pin store is passed on unchanged, and no directory is created here.
base::Result<std::string> headPinPath(const std::string& server, const std::string& owner) {
  auto pinsPath = pins::DefaultPath();
  if (!pinsPath.ok()) return pinsPath.err();
  return base::DirName(*pinsPath) + "/audit-heads/" + sanitizeKey(server) + "." +
         sanitizeKey(owner) + ".json";
}

base::Result<pinnedHead> readPinnedHead(const std::string& server, const std::string& owner) {
  auto path = headPinPath(server, owner);
  if (!path.ok()) return path.err();
  auto data = base::ReadFile(*path);
  if (!data.ok()) {
    // Only a missing file maps to an empty result. Any other read error is returned.
    if (base::is(data.err(), base::ErrNotExist)) return pinnedHead{};
    return data.err();
  }
  // Parse problems are wrapped with the owner's name so the message says whose record is damaged.
  auto unreadable = [&](const Error& cause) {
    return Error::WrapText(cause, "the recorded head for " + owner +
                                      " is unreadable: " + cause.text());
  };
  auto j = base::ParseJson(*data);
  if (!j.ok()) return unreadable(j.err());
  if (!j->is_object()) return unreadable(Error::New("not a JSON object"));
  pinnedHead p;
  // An absent or null seq leaves 0. A negative or fractional one is rejected rather than
  // truncated.
  if (const base::Json* seq = base::Member(*j, "seq"); seq && !seq->is_null()) {
    if (!seq->is_number_unsigned()) return unreadable(Error::New("seq is not an unsigned integer"));
    p.seq = seq->get<uint64_t>();
  }
  // The first string member that fails to read aborts the whole read.
  for (Error err : {base::ReadString(*j, "head", &p.head), base::ReadString(*j, "at", &p.at),
                    base::ReadString(*j, "seenAt", &p.seenAt)}) {
    if (err) return unreadable(err);
  }
  // exists is set only after every member has parsed, so a partially read file never counts as a
  // pin.
  p.exists = true;
  return p;
}

Error writePinnedHead(const std::string& server, const std::string& owner, uint64_t seq,
                      const std::string& head, const std::string& at) {
  auto path = headPinPath(server, owner);
  if (!path.ok()) return path.err();
  base::OrderedJson j;
  j["seq"] = seq;
  j["head"] = head;
  j["at"] = at;
  // seenAt is this device's clock at the time of writing, kept apart from the server-reported at.
  j["seenAt"] = base::FormatRFC3339(base::Now());
  // Mode 0600 limits the file to its owner's read and write.
  return base::WriteFile(*path, base::Indented(j) + "\n", 0600);
}

}  // namespace vault::app
