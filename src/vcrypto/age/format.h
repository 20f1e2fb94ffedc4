// The textual age v1 header: parsing (strict, canonical form only) and
// writing.
//
//   age-encryption.org/v1
//   -> TYPE ARG...
//   BODY (base64, 64 columns per line, ending with a line of fewer)
//   --- MAC
#ifndef VAULT_VCRYPTO_AGE_FORMAT_H_
#define VAULT_VCRYPTO_AGE_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "vcrypto/bytes.h"

namespace vault::vcrypto::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";

struct Stanza {
  std::string Type;               // first argument
  std::vector<std::string> Args;  // the arguments after the type
  base::Bytes Body;
};

struct Header {
  std::vector<Stanza> Recipients;
  std::array<uint8_t, 32> MAC{};
};

struct ParsedHeader {
  Header header;
  // Bytes covered by the MAC: everything up to and including "---".
  size_t macInputLength = 0;
  // Where the payload (nonce, then STREAM chunks) begins.
  size_t payloadOffset = 0;
};

// Parses the header at the start of `file`. Every failure wraps ErrHeader.
base::Result<ParsedHeader> ParseHeader(ByteView file);

// The header text up to and including "---" (the MAC input).
std::string MarshalWithoutMAC(const Header& h);
// The whole header text, MAC line included.
std::string Marshal(const Header& h);

// The header MAC key (HKDF-SHA-256 of the file key, info "header") and the
// MAC over `macInput`.
std::array<uint8_t, 32> HeaderMAC(ByteView fileKey, ByteView macInput);

// Canonical unpadded standard base64, as the header uses it.
std::string EncodeBase64(ByteView data);
base::Result<base::Bytes> DecodeBase64(std::string_view text);

}  // namespace vault::vcrypto::age

#endif  // VAULT_VCRYPTO_AGE_FORMAT_H_
