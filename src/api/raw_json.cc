/*
 * Extracts members and elements from JSON text by scanning bytes, returning views into the input
 * rather than a parsed tree. SkipValue finds the end of one value by counting brackets and
 * skipping strings with SkipString. RawMember and RawElements walk their container with it, and
 * only keys containing backslashes go through base::ParseJson. The scan does not check the
 * grammar; ValidJSON is the separate full check.
 */
#include "api/raw_json.h"

#include "base/json.h"

namespace vault::api {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) i++;
  return i;
}

// s[i] is the opening quote; returns the index after the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (i++; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Returns the index after the value that starts at s[i].
size_t SkipValue(std::string_view s, size_t i) {
  // Strings inside a container are skipped whole, so a "}" within them does not close it. Any
  // other value ends at whitespace, a comma or a closing bracket, so in `12, 3` the end is the
  // comma's index.
  if (i >= s.size()) return i;
  char c = s[i];
  if (c == '"') return SkipString(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (d == '{' || d == '[') depth++;
      if (d == '}' || d == ']') {
        depth--;
        if (depth == 0) return i + 1;
      }
      i++;
    }
    return i;
  }
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') i++;
  return i;
}

std::string DecodeKey(std::string_view quoted) {
  // Keys without escapes are simply unquoted; escaped ones are decoded, and a failed decode gives
  // "".
  if (quoted.find('\\') == std::string_view::npos && quoted.size() >= 2) {
    return std::string(quoted.substr(1, quoted.size() - 2));
  }
  auto j = base::ParseJson(quoted);
  if (!j.ok() || !j->is_string()) return "";
  return j->get<std::string>();
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// An exact key match wins over a case-insensitive one. Later exact duplicates replace earlier
// ones, while only the first folded match is kept. For example, {"ID":1,"id":2} asked for "id"
// gives 2, and asked for "Id" gives 1. Input that is not an object gives nullopt.
std::optional<std::string_view> RawMember(std::string_view obj, std::string_view key) {
  size_t i = SkipSpace(obj, 0);
  if (i >= obj.size() || obj[i] != '{') return std::nullopt;
  i++;
  std::optional<std::string_view> exact, folded;
  for (;;) {
    i = SkipSpace(obj, i);
    if (i >= obj.size() || obj[i] != '"') break;
    size_t ks = i;
    i = SkipString(obj, i);
    std::string name = DecodeKey(obj.substr(ks, i - ks));
    i = SkipSpace(obj, i);
    if (i >= obj.size() || obj[i] != ':') break;
    i = SkipSpace(obj, i + 1);
    size_t vs = i;
    i = SkipValue(obj, i);
    std::string_view value = obj.substr(vs, i - vs);
    if (name == key) {
      exact = value;
    } else if (!folded && EqualFoldASCII(name, key)) {
      folded = value;
    }
    i = SkipSpace(obj, i);
    if (i < obj.size() && obj[i] == ',') i++;
  }
  return exact ? exact : folded;
}

std::vector<std::string_view> RawElements(std::string_view arr) {
  std::vector<std::string_view> out;
  size_t i = SkipSpace(arr, 0);
  if (i >= arr.size() || arr[i] != '[') return out;
  i++;
  for (;;) {
    i = SkipSpace(arr, i);
    if (i >= arr.size() || arr[i] == ']') break;
    size_t vs = i;
    i = SkipValue(arr, i);
    // A zero-length value, such as at a stray comma, stops the walk instead of looping.
    if (i == vs) break;
    out.push_back(arr.substr(vs, i - vs));
    i = SkipSpace(arr, i);
    if (i < arr.size() && arr[i] == ',') i++;
  }
  return out;
}

// Drops whitespace outside strings and copies strings verbatim, so spaces inside values survive.
std::string CompactRaw(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      size_t end = SkipString(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else {
      if (!IsSpace(c)) out.push_back(c);
      i++;
    }
  }
  return out;
}

bool ValidJSON(std::string_view text) { return base::Json::accept(text); }

}  // namespace vault::api
