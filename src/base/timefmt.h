// Times and durations as text.
#ifndef VAULT_BASE_TIMEFMT_H_
#define VAULT_BASE_TIMEFMT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vault::base {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;

TimePoint Now();

// "2006-01-02T15:04:05Z": RFC 3339 in UTC, whole seconds (fraction cut).
std::string FormatRFC3339(TimePoint t);
// RFC 3339 with fractional seconds (as many digits as needed, none when
// whole) and the local zone offset, e.g. "2026-12-15T10:04:05.123456789+01:00"
// or "...Z" when the local zone is UTC.
std::string FormatRFC3339NanoLocal(TimePoint t);
// Parses RFC 3339 with optional fraction and a "Z" or ±hh:mm offset.
// Times outside what TimePoint holds (about 1678 to 2262), such as
// "0001-01-01T00:00:00Z", come back as TimePoint::min() or ::max().
Result<TimePoint> ParseRFC3339(std::string_view text);
// "20060102T150405Z": the compact UTC stamp used inside ids.
std::string FormatCompactUTC(TimePoint t);

// Durations in the usual unit-suffixed form: "168h", "90m", "1h30m",
// "1.5h", "300ms", "0". Units: ns, us (or µs), ms, s, m, h. A sign is
// allowed. A bare number other than 0 is refused.
Result<Duration> ParseDuration(std::string_view text);
// "2m0s", "1h0m0s", "45s", "1.5s", "300ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace vault::base

#endif  // VAULT_BASE_TIMEFMT_H_
