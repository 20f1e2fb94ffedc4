// Bech32 (BIP 173) without the 90-character length limit, as age uses it
// for its key text forms. A string is all lower case or all upper case; the
// checksum is computed over the lower-case form.
#ifndef VAULT_VCRYPTO_AGE_BECH32_H_
#define VAULT_VCRYPTO_AGE_BECH32_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vcrypto/bytes.h"

namespace vault::vcrypto::age::bech32 {

// Encodes `data` under the lower-case human-readable part `hrp`; the result
// is lower case. Fails for an empty hrp or one with characters outside
// 33..126 or upper-case letters.
base::Result<std::string> Encode(std::string_view hrp, ByteView data);

struct Decoded {
  std::string hrp;          // as written (upper or lower case)
  base::SecretBytes data;   // may be key material
};

// Decodes a Bech32 string. Refuses mixed case, a misplaced separator,
// characters outside the alphabet, a bad checksum and non-zero or
// over-long padding bits.
base::Result<Decoded> Decode(std::string_view text);

}  // namespace vault::vcrypto::age::bech32

#endif  // VAULT_VCRYPTO_AGE_BECH32_H_
