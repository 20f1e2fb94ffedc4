// Fuzzes the parsers of age identities and recipients and the Bech32
// decoder: nothing may crash, and whatever parses must print back exactly
// as it was given (the text forms are canonical).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vcrypto/age/age.h"
#include "vcrypto/age/bech32.h"

namespace {

using namespace vault::vcrypto;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto id = age::X25519Identity::Parse(text);
  if (id.ok()) {
    std::string back = id->String();
    Check(back == text);
    Check(id->Recipient().String().starts_with("age1"));
  }

  auto r = age::X25519Recipient::Parse(text);
  if (r.ok()) Check(r->String() == text);
  Check(!(id.ok() && r.ok()));

  auto d = age::bech32::Decode(text);
  if (d.ok()) {
    auto again = age::bech32::Encode(Lower(d->hrp), d->data);
    Check(again.ok() && *again == Lower(text));
  }
  return 0;
}
