// Small helpers of the development server: randomness, digests, times.
#ifndef VAULT_DEVSERVER_UTIL_H_
#define VAULT_DEVSERVER_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vault::devserver {

// `n` random bytes from the system's secure source; aborts on failure.
std::string RandomBytes(size_t n);
// A fresh identifier: `prefix` followed by `n` lower-case base32 letters
// and digits (5 random bits each), e.g. NewID("vlt_", 16).
std::string NewID(std::string_view prefix, size_t n = 20);
// A random secret as unpadded base64url of `n` random bytes.
std::string NewToken(size_t n = 32);

// SHA-256 of `data`, as lower-case hex.
std::string Sha256Hex(std::string_view data);
// SHA-256 of `data`, as unpadded base64url (the PKCE S256 form).
std::string Sha256B64URL(std::string_view data);
// HMAC-SHA-256 of `data` under `key`, as lower-case hex.
std::string HmacSha256Hex(std::string_view key, std::string_view data);
// Compares in time independent of where the texts differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Seconds since the epoch, now.
int64_t NowUnix();
// RFC 3339 in UTC with whole seconds, e.g. "2026-01-02T03:04:05Z".
std::string FormatUnix(int64_t unix_seconds);
inline std::string NowText() { return FormatUnix(NowUnix()); }

// Parses "250ms", "2s", "5m", "1h", "1h30m"; a bare "0" is zero.
// Returns false for anything else.
bool ParseDurationMs(std::string_view text, int64_t* ms);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_UTIL_H_
