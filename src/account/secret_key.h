// The Secret Key: 16 random bytes that stay on the user's devices and in
// the Emergency Kit, mixed with the passphrase to derive the account key.
//
// Its text form, printed on the Emergency Kit and typed back when a device
// is added or an account recovered, is the key in upper-case RFC 4648
// base32 without padding (26 letters), split by "-" into six groups of four
// and a last group of two: XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XX.
#ifndef VAULT_ACCOUNT_SECRET_KEY_H_
#define VAULT_ACCOUNT_SECRET_KEY_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace vault::account {

inline constexpr size_t kSecretKeySize = 16;

// The text form of `key` (held as secret bytes; view() gives the text).
base::SecretBytes FormatSecretKey(const base::SecretBytes& key);

// Reads a typed Secret Key. Dashes, blanks, tabs and line breaks anywhere
// are ignored and letter case does not matter; anything else outside the
// base32 alphabet, padding, or a length no encoding produces is refused,
// and the result must be exactly 16 bytes.
base::Result<base::SecretBytes> ParseSecretKey(std::string_view text);

}  // namespace vault::account

#endif  // VAULT_ACCOUNT_SECRET_KEY_H_
