#include "account/secret_key.h"

#include <string>

#include "base/encoding.h"

namespace vault::account {

using base::Error;
using base::SecretBytes;

SecretBytes FormatSecretKey(const SecretBytes& key) {
  std::string b32 = base::Base32Encode(key.view());
  // A dash before every fourth letter but the first.
  const size_t dashes = b32.empty() ? 0 : (b32.size() - 1) / 4;
  SecretBytes out(b32.size() + dashes);
  size_t o = 0;
  for (size_t i = 0; i < b32.size(); i++) {
    if (i > 0 && i % 4 == 0) out[o++] = '-';
    out[o++] = static_cast<uint8_t>(b32[i]);
  }
  base::Wipe(b32);
  return out;
}

base::Result<SecretBytes> ParseSecretKey(std::string_view text) {
  // Drop the separators people type or paste (carriage returns included,
  // so a key split over CRLF lines reads too), and fold ASCII lower case.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    clean.push_back(c);
  }
  auto decoded = base::Base32Decode(clean);
  base::Wipe(clean);
  if (!decoded.ok()) {
    return Error::Wrap(decoded.err(), "account: that does not look like a Secret Key");
  }
  SecretBytes key = SecretBytes::Adopt(std::move(*decoded));
  if (key.size() != kSecretKeySize) {
    return Error::New("account: a Secret Key is " + std::to_string(kSecretKeySize) +
                      " bytes, this decodes to " + std::to_string(key.size()));
  }
  return key;
}

}  // namespace vault::account
