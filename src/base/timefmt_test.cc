/*
 * Tests for the text forms of times and durations. Times are formatted as RFC 3339 in UTC, in the
 * local zone and in the compact id stamp, and are parsed back from RFC 3339 with a strict grammar.
 * Durations are parsed from and formatted to the unit-suffixed form. Local-zone cases set TZ per
 * case with ScopedTZ and then check that the formatted text parses back to the same instant.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include "support/scoped.h"

namespace vault::base {
namespace {

using ::vault::testing::ScopedTZ;

using namespace std::chrono_literals;
namespace chr = std::chrono;

// Builds an instant from UTC calendar fields. Any h, mi, s or ns that spills over is added as a
// plain duration, so At(2026, 1, 1, 24) is 2026-01-02.
TimePoint At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  chr::sys_days day{chr::year(y) / chr::month(mo) / chr::day(d)};
  return TimePoint(day) + chr::hours(h) + chr::minutes(mi) + chr::seconds(s) + Duration(ns);
}

// Now must fall between two readings of the system clock taken around it.
TEST(TimeFmtTest, Now) {
  auto before = chr::system_clock::now();
  TimePoint now = Now();
  auto after = chr::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(TimeFmtTest, FormatUTC) {
  struct Case {
    TimePoint t;
    const char* rfc3339;
    const char* compact;
  };
  // The fraction is dropped, not rounded: .999999999 still prints :05. One nanosecond before the
  // epoch prints 23:59:59 of the day before, so the seconds are floored and not cut toward zero.
  // 2262-04-11 sits just below the top of the nanosecond TimePoint range.
  const Case cases[] = {
      {At(2006, 1, 2, 15, 4, 5), "2006-01-02T15:04:05Z", "20060102T150405Z"},
      {At(2006, 1, 2, 15, 4, 5, 999999999), "2006-01-02T15:04:05Z", "20060102T150405Z"},
      {At(1970, 1, 1), "1970-01-01T00:00:00Z", "19700101T000000Z"},
      {At(1970, 1, 1) - 1ns, "1969-12-31T23:59:59Z", "19691231T235959Z"},
      {At(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z", "20240229T235959Z"},
      {At(2262, 4, 11), "2262-04-11T00:00:00Z", "22620411T000000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.rfc3339);
    EXPECT_EQ(FormatCompactUTC(c.t), c.compact);
  }
}

TEST(TimeFmtTest, FormatNanoLocal) {
  struct Case {
    const char* tz;
    TimePoint t;
    const char* want;
  };
  // TZ values are POSIX strings, where the offset sign is west-positive. "CET-1" is therefore
  // UTC+1, "EST5" is UTC-5, and "<-0330>3:30" is a quoted zone name at UTC-3:30. The fraction
  // keeps only the digits it needs: 10ns prints as .00000001.
  const Case cases[] = {
      {"UTC0", At(2026, 12, 15, 9, 4, 5), "2026-12-15T09:04:05Z"},
      {"UTC0", At(2026, 12, 15, 9, 4, 5, 500000000), "2026-12-15T09:04:05.5Z"},
      {"CET-1", At(2026, 12, 15, 9, 4, 5, 123456789), "2026-12-15T10:04:05.123456789+01:00"},
      {"CET-1", At(2026, 12, 15, 9, 4, 5, 120000000), "2026-12-15T10:04:05.12+01:00"},
      {"CET-1", At(2026, 12, 15, 9, 4, 5, 1), "2026-12-15T10:04:05.000000001+01:00"},
      {"EST5", At(2026, 1, 1, 2, 0, 0), "2025-12-31T21:00:00-05:00"},
      {"IST-5:30", At(2026, 6, 1, 0, 0, 0, 10), "2026-06-01T05:30:00.00000001+05:30"},
      {"<-0330>3:30", At(2026, 6, 1), "2026-05-31T20:30:00-03:30"},
      // Before the epoch the fraction still counts up from the second.
      {"UTC0", At(1970, 1, 1) - 250ms, "1969-12-31T23:59:59.75Z"},
  };
  // Each string must both match the expected text and parse back to the exact instant, nanoseconds
  // included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTZ tz(c.tz);
    std::string got = FormatRFC3339NanoLocal(c.t);
    EXPECT_EQ(got, c.want);
    auto back = ParseRFC3339(got);
    ASSERT_TRUE(back.ok()) << back.err().text();
    EXPECT_EQ(*back, c.t);
  }
}

TEST(TimeFmtTest, FormatNanoLocalUsesSummerTime) {
  // With a DST rule, the offset comes from the instant being formatted: +02:00 in July and +01:00
  // in January.
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatRFC3339NanoLocal(At(2026, 7, 1, 12)), "2026-07-01T14:00:00+02:00");
  EXPECT_EQ(FormatRFC3339NanoLocal(At(2026, 1, 1, 12)), "2026-01-01T13:00:00+01:00");
}

TEST(TimeFmtTest, ParseRFC3339) {
  struct Case {
    const char* text;
    TimePoint want;
  };
  // A fraction longer than nine digits is cut to nanoseconds, so .1234567891 gives 123456789ns. An
  // offset is subtracted to reach UTC: 00:00 at +23:59 is 00:01 on the previous day. 2000 is a
  // leap year because it is divisible by 400.
  const Case cases[] = {
      {"2006-01-02T15:04:05Z", At(2006, 1, 2, 15, 4, 5)},
      {"2006-01-02T15:04:05.5Z", At(2006, 1, 2, 15, 4, 5, 500000000)},
      {"2006-01-02T15:04:05.000000001Z", At(2006, 1, 2, 15, 4, 5, 1)},
      {"2006-01-02T15:04:05.1234567891Z", At(2006, 1, 2, 15, 4, 5, 123456789)},
      {"2006-01-02T15:04:05+01:00", At(2006, 1, 2, 14, 4, 5)},
      {"2006-01-02T15:04:05-07:00", At(2006, 1, 2, 22, 4, 5)},
      {"2006-01-02T15:04:05.25+05:30", At(2006, 1, 2, 9, 34, 5, 250000000)},
      {"2006-01-02T00:00:00+23:59", At(2006, 1, 1, 0, 1, 0)},
      {"2024-02-29T00:00:00Z", At(2024, 2, 29)},
      {"2000-02-29T00:00:00Z", At(2000, 2, 29)},
      {"1969-12-31T23:59:59.75Z", At(1970, 1, 1) - 250ms},
      // Outside the range of TimePoint: clamped to its ends.
      {"0001-01-01T00:00:00Z", TimePoint::min()},
      {"9999-12-31T23:59:59Z", TimePoint::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseRFC3339(c.text);
    ASSERT_TRUE(r.ok()) << r.err().text();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(TimeFmtTest, ParseRFC3339RefusesGarbage) {
  // The grammar is strict. It needs an upper-case T and Z, exact field widths, an unsigned
  // four-digit year and a '.' before the fraction. It checks real month lengths and leap years,
  // where 1900 is not a leap year. It takes no hour 24 and no second 60, needs an hh:mm offset
  // with a colon and below 24:00, and allows no surrounding spaces.
  for (const char* bad : {
           "",
           "garbage",
           "2006-01-02",
           "2006-01-02T15:04:05",
           "2006-01-02 15:04:05Z",
           "2006-01-02t15:04:05Z",
           "2006-01-02T15:04:05z",
           "2006-01-02T15:04:05ZZ",
           "2006-01-02T15:04:05Z ",
           " 2006-01-02T15:04:05Z",
           "2006-1-02T15:04:05Z",
           "+006-01-02T15:04:05Z",
           "2006/01/02T15:04:05Z",
           "2006-01-02T15-04-05Z",
           "2006-00-02T15:04:05Z",
           "2006-13-02T15:04:05Z",
           "2006-01-00T15:04:05Z",
           "2006-01-32T15:04:05Z",
           "2023-02-29T00:00:00Z",
           "1900-02-29T00:00:00Z",
           "2006-04-31T00:00:00Z",
           "2006-01-02T24:00:00Z",
           "2006-01-02T15:60:00Z",
           "2006-01-02T15:04:60Z",
           "2006-01-02T15:04:05.Z",
           "2006-01-02T15:04:05.",
           "2006-01-02T15:04:05,5Z",
           "2006-01-02T15:04:05.5",
           "2006-01-02T15:04:05+0100",
           "2006-01-02T15:04:05+01",
           "2006-01-02T15:04:05+01:00:00",
           "2006-01-02T15:04:05 01:00",
           "2006-01-02T15:04:05+24:00",
           "2006-01-02T15:04:05+01:60",
           "2006-01-02T15:04:05+-1:00",
       }) {
    SCOPED_TRACE(bad);
    auto r = ParseRFC3339(bad);
    EXPECT_FALSE(r.ok());
  }
}

TEST(TimeFmtTest, ParseRFC3339ErrorQuotesInput) {
  // The error quotes the input with escapes, so the newline shows as \n.
  EXPECT_EQ(ParseRFC3339("soon\n").err().text(), "time: cannot parse \"soon\\n\" as RFC 3339");
}

// The int64 nanosecond ends of Duration, used for the boundary cases below.
constexpr Duration kMax = Duration(std::numeric_limits<int64_t>::max());
constexpr Duration kMin = Duration(std::numeric_limits<int64_t>::min());

TEST(DurationTest, Parse) {
  struct Case {
    const char* text;
    Duration want;
  };
  // A sign is allowed only once, at the front. Units may repeat and come in any order, and each
  // one adds: "10.5s4m". 2^53+1 ns must come back exact, which a double could not hold. The
  // extreme values are reachable through several unit splits.
  const Case cases[] = {
      {"0", 0s},
      {"-0", 0s},
      {"+0", 0s},
      {"0s", 0s},
      {"168h", 168h},
      {"90m", 90min},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"300ms", 300ms},
      {"-2m", -2min},
      {"+5s", 5s},
      {"1h0m0s", 1h},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"52763797000ns", 52763797000ns},
      {"0.3333333333333333333h", 20min},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseDuration(c.text);
    ASSERT_TRUE(r.ok()) << r.err().text();
    EXPECT_EQ(r->count(), c.want.count());
  }
}

TEST(DurationTest, ParseRefuses) {
  // Refused: a bare nonzero number, a unit without a number, an unknown or upper-case unit, inner
  // or outer spaces, a second sign inside the text, exponents, bytes that are not valid UTF-8, and
  // any sum past the int64 nanosecond range. 2562048h is just past it, since the maximum is about
  // 2562047h.
  for (const char* bad : {
           "", "5", "3", "-", "+", "h", "1x", "1d", "s", ".", "-.", ".s", "+.s", "1.5", "--1s",
           "+-1s", "1h ", " 1h", "1 h", "1h-1m", "1e3s", "1H", "1hr", "1sec", "\x85\x85", "\xff" "ff",
           "hello \xff" "ff world",
           "9223372036854775808ns",        // overflow
           "9223372036854775.808us",       //
           "9223372036854ms775us808ns",    //
           "-9223372036854775809ns",       //
           "2562048h",                     //
           "99999999999999999999999999h",  //
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad).ok());
  }
}

TEST(DurationTest, ParseErrorTexts) {
  // The three error texts differ: an empty input, a missing unit and an unknown unit, which is
  // quoted beside the whole input.
  EXPECT_EQ(ParseDuration("").err().text(), "time: invalid duration \"\"");
  EXPECT_EQ(ParseDuration("5").err().text(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("1x").err().text(), "time: unknown unit \"x\" in duration \"1x\"");
}

TEST(DurationTest, Format) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Below one second the largest fitting unit among ns, µs (the micro sign) and ms is used, with a
  // trimmed fraction. From one minute up, h, m and s are all printed, zeros included, with any
  // fraction on the seconds. Zero prints as "0s".
  const Case cases[] = {
      {0s, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {1500us, "1.5ms"},
      {2200us, "2.2ms"},
      {300ms, "300ms"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {45s, "45s"},
      {2min, "2m0s"},
      {90min, "1h30m0s"},
      {1h, "1h0m0s"},
      {168h, "168h0m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1ns, "-1ns"},
      {-2min, "-2m0s"},
      {-1500ms, "-1.5s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
    // Every formatted duration parses back to itself.
    auto back = ParseDuration(c.want);
    ASSERT_TRUE(back.ok()) << c.want;
    EXPECT_EQ(back->count(), c.d.count()) << c.want;
  }
}

}  // namespace
}  // namespace vault::base
