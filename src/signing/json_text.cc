/*
 * Parses JSON text into a JsonValue tree with a recursive-descent Parser that moves one offset
 * through a string_view. Each value records its byte span. Number literals are kept verbatim.
 * Strings are decoded to UTF-8, with raw bytes validated and escapes, including surrogate pairs,
 * resolved. Containers are depth limited and object names are checked for duplicates. Every error
 * names a byte offset. AppendJsonString writes minimal escaping. CompactJsonText and
 * IndentJsonText change layout token by token without parsing and copy string tokens unchanged.
 */
#include "signing/json_text.h"

#include <algorithm>
#include <cstdio>

namespace vault::signing {

namespace {

using base::Error;

// Length of the UTF-8 sequence at s[i], or 0 when it is not well formed.
size_t UTF8SequenceLength(std::string_view s, size_t i) {
  // Lead bytes 0xC0 and 0xC1 would only start overlong two-byte forms, and bytes from 0xF5 up
  // would encode beyond U+10FFFF, so both fall through to 0. For example, "\xc0\xaf" is refused.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  const size_t left = s.size() - i;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    return (left >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const uint8_t c1 = b(i + 1);
    // After E0, a second byte below 0xA0 would encode a code point under U+0800. After ED, a
    // second byte above 0x9F would encode U+D800 to U+DFFF. Both bounds lie within 0x80 to 0xBF,
    // so they also check that the byte is a continuation byte.
    const uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const uint8_t hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const uint8_t c1 = b(i + 1);
    const uint8_t lo = c == 0xF0 ? 0x90 : 0x80;  // no overlong forms
    const uint8_t hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) {
      return 0;
    }
    return 4;
  }
  return 0;
}

// Callers pass at most U+10FFFF and never a lone surrogate. For example, U+1F602 becomes F0 9F 98
// 82.
void AppendUTF8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // The input must hold exactly one value with only whitespace around it. A trailing byte, as in
  // "01" after the "0" is read, is reported by Unexpected at its offset.
  base::Result<JsonValue> Run() {
    JsonValue v;
    SkipSpace();
    if (Error err = ParseValue(&v, 0)) return err;
    SkipSpace();
    if (pos_ != s_.size()) return Unexpected();
    return v;
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) pos_++;
  }

  // Printable ASCII is shown as a quoted character and any other byte in hex. A leading byte order
  // mark therefore reads "invalid byte 0xef at offset 0".
  Error Unexpected() const {
    if (pos_ >= s_.size()) return Error::New("unexpected end of JSON input");
    const auto c = static_cast<unsigned char>(s_[pos_]);
    char buf[80];
    if (c >= 0x20 && c < 0x7F) {
      std::snprintf(buf, sizeof buf, "invalid character '%c' at offset %zu", c, pos_);
    } else {
      std::snprintf(buf, sizeof buf, "invalid byte 0x%02x at offset %zu", c, pos_);
    }
    return Error::New(buf);
  }

  Error At(std::string what, size_t offset) const {
    return Error::New(std::move(what) + " at offset " + std::to_string(offset));
  }

  // Containers get depth + 1, so the outermost bracket is depth 1. end is set even on failure.
  Error ParseValue(JsonValue* v, int depth) {
    if (pos_ >= s_.size()) return Unexpected();
    v->begin = pos_;
    Error err;
    switch (s_[pos_]) {
      case '{': err = ParseObject(v, depth + 1); break;
      case '[': err = ParseArray(v, depth + 1); break;
      case '"':
        v->kind = JsonValue::Kind::kString;
        err = ParseString(&v->text);
        break;
      case 't': err = ParseLiteral("true", JsonValue::Kind::kTrue, v); break;
      case 'f': err = ParseLiteral("false", JsonValue::Kind::kFalse, v); break;
      case 'n': err = ParseLiteral("null", JsonValue::Kind::kNull, v); break;
      default:
        if (s_[pos_] == '-' || IsDigit(s_[pos_])) {
          err = ParseNumber(v);
        } else {
          err = Unexpected();
        }
    }
    v->end = pos_;
    return err;
  }

  Error ParseLiteral(std::string_view word, JsonValue::Kind kind, JsonValue* v) {
    for (char want : word) {
      if (pos_ >= s_.size() || s_[pos_] != want) return Unexpected();
      pos_++;
    }
    v->kind = kind;
    return Error();
  }

  // A leading '0' ends the integer part, so leading zeros are refused by the caller seeing the
  // next digit. A lone "-", a bare "1." or a bare "1e" fail here as unexpected end or invalid
  // character.
  Error ParseNumber(JsonValue* v) {
    const size_t start = pos_;
    if (s_[pos_] == '-') pos_++;
    if (pos_ >= s_.size()) return Unexpected();
    if (s_[pos_] == '0') {
      pos_++;
    } else if (IsDigit(s_[pos_])) {
      while (pos_ < s_.size() && IsDigit(s_[pos_])) pos_++;
    } else {
      return Unexpected();
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      pos_++;
      if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Unexpected();
      while (pos_ < s_.size() && IsDigit(s_[pos_])) pos_++;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      pos_++;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) pos_++;
      if (pos_ >= s_.size() || !IsDigit(s_[pos_])) return Unexpected();
      while (pos_ < s_.size() && IsDigit(s_[pos_])) pos_++;
    }
    v->kind = JsonValue::Kind::kNumber;
    v->text.assign(s_.substr(start, pos_ - start));
    return Error();
  }

  // Reads four hex digits at pos_.
  bool Hex4(uint32_t* out) {
    // pos_ never exceeds s_.size(), so this subtraction cannot wrap. pos_ moves only when all four
    // digits are hex.
    if (s_.size() - pos_ < 4) return false;
    uint32_t r = 0;
    for (int i = 0; i < 4; i++) {
      const char c = s_[pos_ + i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      r = r << 4 | static_cast<uint32_t>(d);
    }
    pos_ += 4;
    *out = r;
    return true;
  }

  Error ParseString(std::string* out) {
    pos_++;  // the opening quote
    out->clear();
    for (;;) {
      // Copy a run of plain bytes at once.
      size_t run = pos_;
      while (run < s_.size()) {
        const auto c = static_cast<uint8_t>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        run++;
      }
      out->append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) return Unexpected();
      const auto c = static_cast<uint8_t>(s_[pos_]);
      if (c == '"') {
        pos_++;
        return Error();
      }
      if (c < 0x20) return At("control character in string", pos_);
      // Non-ASCII bytes are copied only as whole well-formed UTF-8 sequences.
      if (c >= 0x80) {
        const size_t n = UTF8SequenceLength(s_, pos_);
        if (n == 0) return At("invalid UTF-8 in string", pos_);
        out->append(s_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      // A backslash escape.
      const size_t escape = pos_;
      pos_++;
      if (pos_ >= s_.size()) return Unexpected();
      switch (s_[pos_++]) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(&cp)) return At("invalid \\u escape", escape);
          if (cp >= 0xDC00 && cp <= 0xDFFF) return At("lone surrogate in \\u escape", escape);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return At("lone surrogate in \\u escape", escape);
            }
            pos_ += 2;
            // This offset points at the second escape's backslash, not the first.
            if (!Hex4(&lo)) return At("invalid \\u escape", pos_ - 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return At("lone surrogate in \\u escape", escape);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          AppendUTF8(out, cp);
          break;
        }
        default:
          return At("invalid escape in string", escape);
      }
    }
  }

  Error ParseArray(JsonValue* v, int depth) {
    // Depth is checked before the bracket is consumed, so the error offset is the bracket itself.
    if (depth > kMaxJsonDepth) return At("JSON nested too deeply", pos_);
    v->kind = JsonValue::Kind::kArray;
    pos_++;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      pos_++;
      return Error();
    }
    for (;;) {
      SkipSpace();
      // The element is default-constructed in the vector and parsed in place.
      v->items.emplace_back();
      if (Error err = ParseValue(&v->items.back(), depth)) return err;
      SkipSpace();
      if (pos_ >= s_.size()) return Unexpected();
      if (s_[pos_] == ']') {
        pos_++;
        return Error();
      }
      if (s_[pos_] != ',') return Unexpected();
      pos_++;
    }
  }

  Error ParseObject(JsonValue* v, int depth) {
    if (depth > kMaxJsonDepth) return At("JSON nested too deeply", pos_);
    v->kind = JsonValue::Kind::kObject;
    pos_++;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      pos_++;
      return Error();
    }
    for (;;) {
      SkipSpace();
      // Names must be double-quoted strings. "{'a':1}" fails here on the single quote.
      if (pos_ >= s_.size() || s_[pos_] != '"') return Unexpected();
      v->members.emplace_back();
      auto& m = v->members.back();
      const size_t nameAt = pos_;
      if (Error err = ParseString(&m.name)) return err;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Unexpected();
      pos_++;
      SkipSpace();
      if (Error err = ParseValue(&m.value, depth)) return err;
      // Each new member is checked against the earlier ones while the object holds at most 16
      // members. The error then points at the repeated name. Larger objects are checked once by
      // CheckDuplicates when the closing brace is read.
      if (Error err = CheckDuplicate(*v, nameAt)) return err;
      SkipSpace();
      if (pos_ >= s_.size()) return Unexpected();
      if (s_[pos_] == '}') {
        pos_++;
        return CheckDuplicates(*v);
      }
      if (s_[pos_] != ',') return Unexpected();
      pos_++;
    }
  }

  // Refuses the last member of a small object when an earlier one has its
  // name; larger objects are checked once they are complete.
  Error CheckDuplicate(const JsonValue& v, size_t nameAt) {
    const auto& ms = v.members;
    if (ms.size() > kDirectCheck) return Error();
    const std::string& name = ms.back().name;
    for (size_t i = 0; i + 1 < ms.size(); i++) {
      if (ms[i].name == name) return Duplicate(name, nameAt);
    }
    return Error();
  }

  // Sorting string_views puts equal names next to each other, so neighbours are enough to compare.
  // The views point into v.members, which do not change here. The reported offset is the object's
  // opening brace.
  Error CheckDuplicates(const JsonValue& v) {
    const auto& ms = v.members;
    if (ms.size() <= kDirectCheck) return Error();
    std::vector<std::string_view> names;
    names.reserve(ms.size());
    for (const auto& m : ms) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); i++) {
      if (names[i] == names[i - 1]) return Duplicate(names[i], v.begin);
    }
    return Error();
  }

  Error Duplicate(std::string_view name, size_t offset) const {
    std::string what = "duplicate member name \"";
    AppendSafeName(&what, name);
    what += "\"";
    return At(std::move(what), offset);
  }

  static constexpr size_t kDirectCheck = 16;

  // A member name for an error message, cut short and with controls and
  // quotes escaped.
  static void AppendSafeName(std::string* out, std::string_view name) {
    if (name.size() > 40) {
      size_t cut = 40;
      while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) cut--;
      name = name.substr(0, cut);
    }
    std::string tmp;
    AppendJsonString(&tmp, name);
    out->append(tmp, 1, tmp.size() - 2);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// A linear scan that returns the first member with the name, or null when v is not an object.
const JsonValue* JsonValue::Find(std::string_view name) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

base::Result<JsonValue> ParseJsonText(std::string_view text) { return Parser(text).Run(); }

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = UTF8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void AppendJsonString(std::string* out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
    }
  }
  out->append(s.data() + run, s.size() - run);
  out->push_back('"');
}

namespace {

// Copies the string token starting at text[i] (the opening quote) to
// `out` and returns the index just past its closing quote.
size_t CopyStringToken(std::string_view text, size_t i, std::string* out) {
  // A backslash skips two bytes, so an escaped quote does not end the token. The clamp below
  // handles a trailing backslash or a missing closing quote.
  const size_t start = i++;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      i++;
      break;
    } else {
      i++;
    }
  }
  if (i > text.size()) i = text.size();
  out->append(text.substr(start, i - start));
  return i;
}

void NewLine(std::string* out, std::string_view prefix, std::string_view indent, int depth) {
  out->push_back('\n');
  out->append(prefix);
  for (int k = 0; k < depth; k++) out->append(indent);
}

}  // namespace

// Drops whitespace outside strings and does no validation, so malformed input is passed through in
// compacted form.
std::string CompactJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = CopyStringToken(text, i, &out);
    } else {
      if (!IsSpace(c)) out.push_back(c);
      i++;
    }
  }
  return out;
}

std::string IndentJsonText(std::string_view text, std::string_view prefix,
                           std::string_view indent) {
  std::string out;
  out.reserve(text.size() * 2);
  int depth = 0;
  // The newline after an opening bracket waits for the next token. A closing bracket that comes
  // next keeps an empty container as "{}" or "[]" and leaves the depth unchanged. For example,
  // "[1]" becomes "[", a new line, the indent, "1", a new line, then "]".
  bool needIndent = false;  // an opening bracket waits for its first element
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (IsSpace(c)) {
      i++;
      continue;
    }
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      depth++;
      NewLine(&out, prefix, indent, depth);
    }
    switch (c) {
      case '"':
        i = CopyStringToken(text, i, &out);
        continue;
      case '{':
      case '[':
        out.push_back(c);
        needIndent = true;
        break;
      case ',':
        out.push_back(c);
        // A comma starts each following element on a new line at the current depth.
        NewLine(&out, prefix, indent, depth);
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;  // an empty container stays on one line
        } else {
          // A non-empty container closes one level up, on its own line.
          depth--;
          NewLine(&out, prefix, indent, depth);
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
    i++;
  }
  return out;
}

}  // namespace vault::signing
