// Canonical JSON (RFC 8785, the JSON Canonicalization Scheme).
//
// The canonical form of a JSON text has no insignificant whitespace,
// object members sorted by the UTF-16 code units of their names, numbers
// in the ECMAScript Number-to-String form and strings with the minimal
// escaping. Two texts that mean the same JSON give the same bytes, which
// is what signatures and digests are taken over.
#ifndef VAULT_SIGNING_CANONICAL_H_
#define VAULT_SIGNING_CANONICAL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vault::signing {

inline const base::Error ErrNotCanonical =
    base::Error::Sentinel("payload cannot be canonicalized");

// The canonical bytes of the JSON text `json`. Fails with
// "payload cannot be canonicalized: <cause>" (wrapping ErrNotCanonical)
// for text that is not JSON, has duplicate member names, invalid UTF-8,
// lone surrogates, or a number outside the range of an IEEE-754 double.
base::Result<std::string> Canonical(std::string_view json);

// A finite double in the ECMAScript Number::toString form: the shortest
// digits that read back as the same double, plain notation for decimal
// exponents from -6 to 20, otherwise "d.ddde+N". Negative zero is "0".
std::string FormatNumber(double d);

}  // namespace vault::signing

#endif  // VAULT_SIGNING_CANONICAL_H_
