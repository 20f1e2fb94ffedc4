/*
 * Counts and trims text by UTF-8 character using utf8proc. charAt steps one character at a time,
 * and trimSpace tests each character with isSpace plus the line and paragraph separators.
 */
#include "app/text.h"

#include <utf8proc.h>

namespace vault::app {

namespace {

// Decodes the character at `s[i]`; invalid bytes count as one character.
utf8proc_int32_t charAt(const std::string& s, size_t i, size_t* len) {
  // utf8proc_iterate returns a byte count or a negative error. On error one byte is skipped and -1
  // is returned, so a stray byte counts as one character.
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  *len = n > 0 ? static_cast<size_t>(n) : 1;
  return n > 0 ? cp : -1;
}

bool isSpace(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0:
      return true;
    default:
      // Above the Latin-1 range, any Zs space separator counts, such as the ideographic space.
      return cp > 0xFF && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
  }
}

}  // namespace

std::string padRight(const std::string& s, size_t width) {
  size_t chars = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    charAt(s, i, &len);
    ++chars;
  }
  // Longer strings come back whole and are never cut, so "abcde" at width 4 stays as it is.
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

std::string trimSpace(const std::string& s) {
  size_t begin = 0, end = 0;
  bool seen = false;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    utf8proc_int32_t cp = charAt(s, i, &len);
    // 0x2028 and 0x2029 are not in category Zs, so they are tested separately.
    if (cp == 0x2028 || cp == 0x2029 || isSpace(cp)) continue;
    if (!seen) begin = i;
    seen = true;
    end = i + len;
  }
  // Empty or all-space input gives an empty string.
  return seen ? s.substr(begin, end - begin) : "";
}

}  // namespace vault::app
