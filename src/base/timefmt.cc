/*
 * Formats and parses time points and durations with whole-nanosecond counts. The UTC formatters
 * pass through WholeSeconds, ToCivilUTC and FormatCivil; the local one uses localtime_r for the
 * fields and tm_gmtoff for the zone. ParseRFC3339 checks a fixed layout with Digits, then adds an
 * optional fraction and zone, and clamps results outside the range of TimePoint. ParseDuration
 * reads a chain of number-and-unit pieces into an unsigned magnitude limited to 2^63, and
 * FormatDuration builds its text from right to left by prepending units.
 */
#include "base/timefmt.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/quote.h"

namespace vault::base {

namespace chr = std::chrono;

namespace {

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil ToCivilUTC(chr::sys_seconds s) {
  // Flooring to whole days keeps times before the epoch correct: one second before it gives the
  // previous day at 23:59:59.
  auto days = chr::floor<chr::days>(s);
  chr::year_month_day ymd(days);
  chr::hh_mm_ss hms(s - days);
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

// Rounds toward the past, so the fraction of a time before the epoch is not rounded up to the next
// second.
chr::sys_seconds WholeSeconds(TimePoint t) { return chr::floor<chr::seconds>(t); }

std::string FormatCivil(const Civil& c, const char* format) {
  char buf[64];
  // %04d pads but does not cap, so a year with more digits prints wider; snprintf keeps the output
  // within buf.
  snprintf(buf, sizeof buf, format, c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

// Parses exactly `n` digits at `s[pos]` into *out.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  // The bounds check makes short text fail instead of being read past its end.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// Casts the clock reading down to the Duration resolution.
TimePoint Now() { return chr::time_point_cast<Duration>(Clock::now()); }

std::string FormatRFC3339(TimePoint t) {
  // For example, t at the epoch gives "1970-01-01T00:00:00Z"; any fraction of a second is dropped.
  return FormatCivil(ToCivilUTC(WholeSeconds(t)), "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

std::string FormatCompactUTC(TimePoint t) {
  // The same fields without separators, for example "19700101T000000Z".
  return FormatCivil(ToCivilUTC(WholeSeconds(t)), "%04d%02d%02dT%02d%02d%02dZ");
}

std::string FormatRFC3339NanoLocal(TimePoint t) {
  chr::sys_seconds secs = WholeSeconds(t);
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  // localtime_r fills tm with the local fields and tm_gmtoff, the zone offset in seconds, which is
  // used below.
  localtime_r(&tt, &tm);
  std::string out = FormatCivil({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec},
                                "%04d-%02d-%02dT%02d:%02d:%02d");

  // Because secs was floored, nanos is always in [0, 1e9); trailing zeros are trimmed, so
  // 500000000 prints as ".5".
  auto nanos = static_cast<long>((t - secs).count());
  if (nanos != 0) {
    char frac[16];
    snprintf(frac, sizeof frac, ".%09ld", nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }

  long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
  if (offset == 0) return out + "Z";
  char zone[32];
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // For example, an offset of -330 minutes prints as "-05:30".
  snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 60, offset % 60);
  return out + zone;
}

// Layout: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm). Fraction digits
// past the ninth are ignored. Times beyond the range of TimePoint (years
// 1678 to 2261 are always inside it) are clamped to its ends.
Result<TimePoint> ParseRFC3339(std::string_view text) {
  // Built once up front; every layout failure returns this same message.
  const Error bad = Error::New("time: cannot parse " + Quote(text) + " as RFC 3339");
  int year, month, day, hour, minute, second;
  // The Digits calls come first and check lengths, so by the time the separator characters are
  // indexed the text is known to hold at least 19 characters.
  if (!Digits(text, 0, 4, &year) || !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) ||
      !Digits(text, 11, 2, &hour) || !Digits(text, 14, 2, &minute) ||
      !Digits(text, 17, 2, &second) || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return bad;
  }
  chr::year_month_day ymd{chr::year(year), chr::month(month), chr::day(day)};
  // ok() rejects dates such as February 30; a second of 60 is rejected too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return bad;

  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    pos++;
    size_t start = pos;
    // The first fraction digit is worth 1e8 ns; after the ninth digit scale reaches 0, so later
    // digits add nothing. For example ".25" gives 250000000.
    int64_t scale = 100000000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
    }
    // A dot with no digits after it is rejected.
    if (pos == start) return bad;
  }

  int offset = 0;  // seconds east of UTC
  std::string_view zone = text.substr(pos);
  if (zone != "Z") {
    int zh, zm;
    // The zone must be exactly "Z" or six characters like "+02:00", so a missing zone or any
    // trailing text fails.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
        !Digits(zone, 1, 2, &zh) || !Digits(zone, 4, 2, &zm) || zh > 23 || zm > 59) {
      return bad;
    }
    // The sign follows the zone: "+02:00" gives 7200, which is subtracted below to reach UTC.
    offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
  }

  // Days since the epoch times 86400, plus the time of day, minus the zone offset.
  int64_t secs = chr::sys_days(ymd).time_since_epoch().count() * 86400 + hour * 3600 +
                 minute * 60 + second - offset;
  // One second less than the largest count that fits leaves room for nanos (under 1e9) in secs *
  // 1e9 + nanos without overflow; the clamp is the same size on both sides.
  const int64_t max_secs = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (secs > max_secs) return TimePoint::max();
  if (secs < -max_secs) return TimePoint::min();
  return TimePoint(Duration(secs * 1000000000 + nanos));
}

// Durations. Magnitudes are kept as uint64_t so that the most negative
// duration, whose magnitude is 1<<63, can be parsed and printed.

namespace {

// The magnitude of the most negative int64 duration.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// Returns 0 for an unknown unit, which the caller checks for; both the micro sign and the Greek mu
// are accepted for microseconds.
uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60000000000;
  if (u == "h") return 3600000000000;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const Error invalid = Error::New("time: invalid duration " + Quote(text));
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", optionally signed, needs no unit; any other number must have one.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid;

  uint64_t total = 0;
  while (!s.empty()) {
    // Each piece must start with a digit or a dot.
    if (s[0] != '.' && !IsDigit(s[0])) return invalid;

    // Whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); i++) {
      // Checked before the multiply and again after the add, so v never wraps.
      if (v > kLimit / 10) return invalid;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid;
    }
    bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction: digits past what fits are ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool full = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); i++) {
        if (full) continue;
        uint64_t next = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (f > (kLimit - 1) / 10 || next > kLimit) {
          full = true;
          continue;
        }
        f = next;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // A lone "." is rejected, while ".5s" and "5.s" are both accepted.
    if (!pre && !post) return invalid;

    // Unit: everything up to the next number.
    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); i++) {
    }
    if (i == 0) return Error::New("time: missing unit in duration " + Quote(text));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitNanos(u);
    if (unit == 0) {
      return Error::New("time: unknown unit " + Quote(u) + " in duration " + Quote(text));
    }

    if (v > kLimit / unit) return invalid;
    v *= unit;
    if (f > 0) {
      // For example, "1.5h" has f = 5 and scale = 10, so it adds 5 × 3.6e12 / 10 = 1.8e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid;
    }
    total += v;
    if (total > kLimit) return invalid;
  }
  // A total of exactly 2^63 negates to INT64_MIN; a positive total may only reach 2^63 - 1.
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return invalid;
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Prepends the fraction v / 10^prec (".5", no trailing zeros, nothing when
// zero) to *out and returns v / 10^prec.
uint64_t PrependFraction(std::string* out, uint64_t v, int prec) {
  // Digits are taken lowest first, and printing starts at the first non-zero one, which drops
  // trailing zeros. For example, v = 1200000 with prec 6 adds ".2" and returns 1, giving "1.2ms".
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) frac.insert(frac.begin(), digit);
    v /= 10;
  }
  if (print) out->insert(0, "." + frac);
  return v;
}

void PrependInt(std::string* out, uint64_t v) { out->insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(Duration d) {
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Unsigned negation gives the magnitude of INT64_MIN without overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000) {
    // Under a second: the largest unit below it, like "1.2ms".
    int prec;
    if (u == 0) return "0s";
    // Below 1000 the value is whole nanoseconds; otherwise prec digits become the fraction of µs
    // (U+00B5) or ms.
    if (u < 1000) {
      prec = 0;
      out = "ns";
    } else if (u < 1000000) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFraction(&out, u, prec);
    PrependInt(&out, u);
  } else {
    out = "s";
    // For example, 90500000000 ns gives ".5" and u = 90, then "30" seconds and "1m", so the result
    // is "1m30.5s"; zero minutes still print when there are hours, as in "1h0m0s".
    u = PrependFraction(&out, u, 9);
    PrependInt(&out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(&out, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(&out, u);
      }
    }
  }
  // The sign is added last, in front of the largest unit.
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace vault::base
