// Canonical on arbitrary bytes: it must answer every input with canonical
// bytes or ErrNotCanonical, never crash, and its output must be a fixed
// point (canonicalising it again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signing/canonical.h"
#include "signing/json_text.h"

using vault::signing::Canonical;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto once = Canonical(in);
  if (!once.ok()) {
    if (!vault::base::is(once.err(), vault::signing::ErrNotCanonical)) std::abort();
    return 0;
  }
  if (!vault::signing::ValidUTF8(*once)) std::abort();
  auto twice = Canonical(*once);
  if (!twice.ok() || *twice != *once) std::abort();
  // Re-spacing an accepted text does not change its canonical form.
  for (const std::string& respaced :
       {vault::signing::CompactJsonText(in), vault::signing::IndentJsonText(in, "", "  ")}) {
    auto again = Canonical(respaced);
    if (!again.ok() || *again != *once) std::abort();
  }
  return 0;
}
