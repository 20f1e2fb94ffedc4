// Reading the byte members of sealed boxes and wraps from JSON.
#ifndef VAULT_VCRYPTO_JSON_FIELDS_H_
#define VAULT_VCRYPTO_JSON_FIELDS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"

namespace vault::vcrypto::internal {

// Reads member `key` as standard padded base64. A missing or null member
// leaves `out` unchanged; anything else that is not valid base64 is an
// error naming the key.
base::Error ReadBase64(const base::Json& j, std::string_view key, base::Bytes* out);

}  // namespace vault::vcrypto::internal

#endif  // VAULT_VCRYPTO_JSON_FIELDS_H_
