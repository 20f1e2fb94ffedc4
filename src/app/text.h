// Small text helpers for command output.
#ifndef VAULT_APP_TEXT_H_
#define VAULT_APP_TEXT_H_

#include <string>

namespace vault::app {

// `s` padded with spaces on the right to `width` characters ("%-Ns"); a
// multi-byte UTF-8 character counts once.
std::string padRight(const std::string& s, size_t width);

// `s` without leading and trailing white space, Unicode spaces included.
std::string trimSpace(const std::string& s);

}  // namespace vault::app

#endif  // VAULT_APP_TEXT_H_
