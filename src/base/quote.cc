#include "base/quote.h"

#include <cstdint>

#include <utf8proc.h>

namespace vault::base {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at the start of `s` (not empty). Returns the
// rune and sets *width; an invalid or truncated sequence, an overlong form,
// a surrogate or a value above U+10FFFF gives -1 with width 1.
int32_t DecodeRune(std::string_view s, size_t* width) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  *width = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  int32_t r;
  uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
    r = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    r = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    r = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return -1;
  }
  if (s.size() < n) return -1;
  for (size_t i = 1; i < n; i++) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return -1;
    r = (r << 6) | (b & 0x3f);
  }
  *width = n;
  return r;
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(int32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Appends `prefix` and the low `digits` hex digits of `v`.
void AppendHex(std::string* out, const char* prefix, uint32_t v, int digits) {
  out->append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out->push_back(kHexDigits[(v >> shift) & 0xf]);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    size_t width;
    int32_t r = DecodeRune(s, &width);
    if (r < 0) {
      AppendHex(&out, "\\x", static_cast<uint8_t>(s[0]), 2);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(0, width));
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          if (r < ' ' || r == 0x7f) {
            AppendHex(&out, "\\x", r, 2);
          } else if (r < 0x10000) {
            AppendHex(&out, "\\u", r, 4);
          } else {
            AppendHex(&out, "\\U", r, 8);
          }
      }
    }
    s.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

}  // namespace vault::base
