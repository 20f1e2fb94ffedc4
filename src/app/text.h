// Small text helpers for command output.
#ifndef VAULT_APP_TEXT_H_
#define VAULT_APP_TEXT_H_

#include <string>

namespace vault::app {

// `s` padded with spaces on the right to `width` bytes ("%-Ns").
inline std::string padRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// `s` without leading and trailing white space.
inline std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace vault::app

#endif  // VAULT_APP_TEXT_H_
