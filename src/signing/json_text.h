// A strict JSON reader for the signing package.
//
// Records are signed over their canonical form, so the reader that feeds
// the canonicaliser must not guess: it accepts exactly RFC 8259 JSON in
// UTF-8 and refuses duplicate member names, invalid UTF-8, lone surrogates
// in \u escapes and nesting deeper than kMaxJsonDepth. Numbers keep their
// literal text, and every value remembers where it sits in the input, so
// a caller can lift a member out byte for byte.
#ifndef VAULT_SIGNING_JSON_TEXT_H_
#define VAULT_SIGNING_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vault::signing {

inline constexpr int kMaxJsonDepth = 512;

struct JsonMember;

struct JsonValue {
  enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  // kString: the decoded text (UTF-8). kNumber: the literal as written.
  std::string text;
  std::vector<JsonValue> items;                             // kArray
  std::vector<JsonMember> members;  // kObject, in input order
  // The value's bytes in the input: [begin, end).
  size_t begin = 0;
  size_t end = 0;

  // The member named exactly `name`, or nullptr (also for non-objects).
  const JsonValue* Find(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses one JSON value; whitespace may surround it, nothing else may.
base::Result<JsonValue> ParseJsonText(std::string_view text);

// Appends `s` (valid UTF-8) as a JSON string in the RFC 8785 form: only
// the quote, the backslash and the controls below U+0020 are escaped, the
// controls as \b \f \n \r \t or \u00xx; everything else is copied.
void AppendJsonString(std::string* out, std::string_view s);

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms).
bool ValidUTF8(std::string_view s);

// Rewrites valid JSON `text` without insignificant whitespace (Compact) or
// with each element on its own line, indented by `indent` per level and
// prefixed by `prefix` after every line break (Indent). Strings and
// numbers are copied as written. The input must have passed ParseJsonText.
std::string CompactJsonText(std::string_view text);
std::string IndentJsonText(std::string_view text, std::string_view prefix,
                           std::string_view indent);

}  // namespace vault::signing

#endif  // VAULT_SIGNING_JSON_TEXT_H_
