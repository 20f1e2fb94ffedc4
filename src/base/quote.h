// Quote: a string in double quotes with quotes, backslashes and control
// characters escaped, as the "%q" placeholder of messages shows it.
// Printable Unicode is kept as it is; invalid UTF-8 bytes become \xNN,
// other non-printable runes \uNNNN or \UNNNNNNNN; \a \b \f \n \r \t \v
// use their short forms.
#ifndef VAULT_BASE_QUOTE_H_
#define VAULT_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace vault::base {

std::string Quote(std::string_view s);

}  // namespace vault::base

#endif  // VAULT_BASE_QUOTE_H_
