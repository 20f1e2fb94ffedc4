// The fatal stop for a failing random source, apart so tests can check
// its message.
#ifndef VAULT_VCRYPTO_RANDOM_INTERNAL_H_
#define VAULT_VCRYPTO_RANDOM_INTERNAL_H_

#include <string>

namespace vault::vcrypto::internal {

// Prints "vcrypto: random source unavailable: <cause>" to standard error
// and aborts the process. No key can be made without randomness, so there
// is nothing sensible to return to.
[[noreturn]] void RandomSourceFailed(const std::string& cause);

}  // namespace vault::vcrypto::internal

#endif  // VAULT_VCRYPTO_RANDOM_INTERNAL_H_
