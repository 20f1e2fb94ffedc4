// Hex, base32 and base64 text forms. Decoders are strict: they refuse
// characters outside the alphabet, wrong lengths and non-canonical input
// (set padding bits, missing or extra padding).
#ifndef VAULT_BASE_ENCODING_H_
#define VAULT_BASE_ENCODING_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace vault::base {

inline const Error ErrBadEncoding = Error::Sentinel("illegal encoded data");

// Lowercase hexadecimal.
std::string HexEncode(std::string_view data);
std::string HexEncode(const Bytes& data);
// Accepts upper and lower case; refuses odd lengths and other characters.
Result<Bytes> HexDecode(std::string_view text);

// RFC 4648 base32, upper case, without padding.
std::string Base32Encode(std::string_view data);
std::string Base32Encode(const Bytes& data);
// Upper case only, no padding, canonical trailing bits.
Result<Bytes> Base32Decode(std::string_view text);

enum class Base64Variant {
  kStd,     // standard alphabet, padded
  kRawStd,  // standard alphabet, unpadded
  kURL,     // URL-safe alphabet, padded
  kRawURL,  // URL-safe alphabet, unpadded
};

std::string Base64Encode(std::string_view data, Base64Variant v = Base64Variant::kStd);
std::string Base64Encode(const Bytes& data, Base64Variant v = Base64Variant::kStd);
Result<Bytes> Base64Decode(std::string_view text, Base64Variant v = Base64Variant::kStd);

inline std::string_view AsView(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace vault::base

#endif  // VAULT_BASE_ENCODING_H_
