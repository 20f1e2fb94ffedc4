/*
 * Builds the JSON and HTML text the server sends and checks the raw request text it receives.
 * JsonOut writes members in call order and escapes strings through JsonString. DecodeSegment and
 * SplitTarget turn a request target into decoded path segments, which SafeID, ValidOwnerName and
 * ValidName then accept or refuse. ParseBody, ParseObject, StrMember, IntMember and QueryInt check
 * bodies and query values, reporting each refusal through Fail with a status and error code.
 * ParseForm and HtmlEscape handle form bodies and HTML output.
 */
#include "http_util.h"

#include <cstdio>

namespace vault::devserver {

std::string ErrorBody(std::string_view code, std::string_view message) {
  return JsonOut().Str("error", code).Str("message", message).Done();
}

std::string OAuthErrorBody(std::string_view code, std::string_view description) {
  // The description also goes under "message", so OAuth errors have the same error and message
  // members as ErrorBody.
  return JsonOut().Str("error", code).Str("error_description", description).Str("message", description).Done();
}

static void AppendEscaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  AppendEscaped(out, s);
  out += "\"";
  return out;
}

std::string Quote(std::string_view s) { return JsonString(s); }

void JsonOut::Key(std::string_view key) {
  // A comma goes before every key except the first, judged by out_ having grown past its first
  // character.
  if (out_.size() > 1) out_ += ",";
  out_ += JsonString(key);
  out_ += ":";
}

JsonOut& JsonOut::Str(std::string_view key, std::string_view v) {
  Key(key);
  out_ += JsonString(v);
  return *this;
}

JsonOut& JsonOut::StrOmit(std::string_view key, std::string_view v) {
  // Empty values are left out entirely, which lets optional members disappear from the output.
  if (!v.empty()) Str(key, v);
  return *this;
}

JsonOut& JsonOut::OptStr(std::string_view key, const std::optional<std::string>& v) {
  if (v && !v->empty()) Str(key, *v);
  return *this;
}

JsonOut& JsonOut::Int(std::string_view key, int64_t v) {
  Key(key);
  out_ += std::to_string(v);
  return *this;
}

JsonOut& JsonOut::IntOmit(std::string_view key, int64_t v) {
  // A zero value is treated as absent and the member is left out.
  if (v != 0) Int(key, v);
  return *this;
}

JsonOut& JsonOut::Bool(std::string_view key, bool v) {
  Key(key);
  out_ += v ? "true" : "false";
  return *this;
}

// The raw text is inserted as is, so the caller must pass text that is already valid JSON.
JsonOut& JsonOut::Raw(std::string_view key, std::string_view raw) {
  Key(key);
  out_ += raw;
  return *this;
}

JsonOut& JsonOut::StrList(std::string_view key, const std::vector<std::string>& v) {
  Key(key);
  out_ += "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out_ += ",";
    out_ += JsonString(v[i]);
  }
  out_ += "]";
  return *this;
}

JsonOut& JsonOut::RawList(std::string_view key, const std::vector<std::string>& raws) {
  Key(key);
  out_ += "[";
  for (size_t i = 0; i < raws.size(); ++i) {
    if (i) out_ += ",";
    out_ += raws[i];
  }
  out_ += "]";
  return *this;
}

static int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> DecodeSegment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // A '%' needs two more characters after it. "%" at the end, or "%4" with one digit, gives
    // nullopt, and so do non-hex digits as in "%zz". "%2E%2E" decodes to "..".
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = HexVal(raw[i + 1]);
    int lo = HexVal(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The query string is ignored, and the path must start with '/'. Each slash separates segments, so
// "/api/owners//vaults" gives an empty segment between "owners" and "vaults", and a trailing slash
// gives an empty last segment.
std::optional<std::vector<std::string>> SplitTarget(std::string_view target) {
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> out;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view raw = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto seg = DecodeSegment(raw);
    if (!seg) return std::nullopt;
    out.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool SafeID(std::string_view s) {
  // "." and ".." are refused even though '.' is an allowed character, so an id can never name a
  // directory step. The 128-character cap is what rejects the 300-character vault id.
  if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':' || c == '@' || c == '=' || c == '+' || c == '~';
    if (!ok) return false;
  }
  return true;
}

bool ValidOwnerName(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only lower-case letters, digits and hyphens are allowed, up to 63 characters, with no hyphen
    // first. "Evil Corp" fails on the upper-case letter and the space.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0);
    if (!ok) return false;
  }
  return true;
}

static bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte promises n continuation bytes. If fewer remain, the text is refused.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are refused. C3 A9 decodes to 0xE9,
    // which is at least 0x80 and so accepted; C0 80 decodes to 0 and is refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

bool ValidName(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return ValidUTF8(s);
}

// Counts bracket depth without parsing, skipping characters inside strings and the character after
// each backslash, so brackets in string values are not counted.
static bool NestingWithin(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The checks run in order: byte order mark, depth of at most 64, then the parse itself. The cheap
// scans refuse bad input before the parser sees it.
Json ParseBody(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") Fail(400, "invalid_json", "the body must not begin with a byte order mark");
  if (!NestingWithin(body, 64)) Fail(400, "invalid_json", "the body nests deeper than 64 levels");
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) Fail(400, "invalid_json", "the body is not valid JSON");
  return j;
}

Json ParseObject(std::string_view body) {
  Json j = ParseBody(body);
  if (!j.is_object()) Fail(400, "invalid_json", "the body must be a JSON object");
  return j;
}

std::string StrMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // A missing member and a JSON null both give the empty string; any other non-string type is
  // refused.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) Fail(400, "invalid_request", std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

int64_t IntMember(const Json& obj, const char* key, int64_t dflt) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return dflt;
  // Only JSON integers are accepted, so 1.5 or "1" is refused rather than converted.
  if (!it->is_number_integer()) Fail(400, "invalid_request", std::string("\"") + key + "\" must be an integer");
  return it->get<int64_t>();
}

int64_t QueryInt(std::string_view name, std::string_view text, int64_t max) {
  // Allowing at most 18 digits keeps v below 10^18, so the accumulation cannot overflow int64.
  // This is also why the 20-digit limit in the tests is refused. Signs, spaces and exponents fail
  // the digit check.
  if (text.empty() || text.size() > 18) {
    Fail(400, "invalid_query", std::string(name) + " must be a decimal number");
  }
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') Fail(400, "invalid_query", std::string(name) + " must be a decimal number");
    v = v * 10 + (c - '0');
  }
  if (v > max) Fail(400, "invalid_query", std::string(name) + " must be at most " + std::to_string(max));
  return v;
}

static std::string FormDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // Using <= lets an empty body run the loop once and return no pairs. Empty parts, as in
  // "a=1&&b=2", are skipped.
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string_view part = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      // A part with no '=' becomes a key with an empty value.
      if (eq == std::string_view::npos) {
        out.emplace_back(FormDecode(part), "");
      } else {
        out.emplace_back(FormDecode(part.substr(0, eq)), FormDecode(part.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// Escapes the five characters that matter in HTML text and in quoted attributes; all other bytes
// are copied as they are.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace vault::devserver
