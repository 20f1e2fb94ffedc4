/*
 * Turns a JSON text into its canonical bytes in two passes. ParseJsonText builds a JsonValue tree,
 * and Write then walks that tree recursively into one output string. Literals are copied as they
 * are. Each number literal is converted to a double by ParseNumber and printed again by
 * FormatNumber. Strings are re-escaped with AppendJsonString, arrays keep their order, and object
 * members are emitted sorted by the UTF-16 units of their names. An error from either pass is
 * wrapped by NotCanonical, so every failure carries the ErrNotCanonical sentinel and its text.
 */
#include "signing/canonical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "signing/json_text.h"

namespace vault::signing {

namespace {

using base::Error;

// Keeps ErrNotCanonical as the wrapped sentinel, so base::is matches it, and builds the text as
// the sentinel text, ": ", then the cause text.
Error NotCanonical(const Error& cause) {
  return Error::WrapText(ErrNotCanonical, ErrNotCanonical.text() + ": " + cause.text());
}

// The decimal order of magnitude of a number literal (the exponent of its
// first significant digit), saturated far beyond the double range. Only
// asked for literals that have a nonzero digit.
int64_t DecimalOrder(std::string_view lit) {
  // For example, "123.4e2" finds '1' first and counts '2' and '3' for an order of 2, plus the
  // exponent 2, giving 4 (12340). "0.005" finds '5' at the third fraction digit, giving -3. Index
  // 0 exists because the parser never yields an empty literal.
  size_t i = 0;
  if (lit[i] == '-') i++;
  int64_t order = 0;
  bool found = false;
  for (; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; i++) {
    if (found) {
      order++;
    } else if (lit[i] != '0') {
      found = true;
    }
  }
  if (i < lit.size() && lit[i] == '.') {
    i++;
    int64_t k = 0;
    for (; i < lit.size() && lit[i] >= '0' && lit[i] <= '9'; i++) {
      k++;
      if (!found && lit[i] != '0') {
        found = true;
        order = -k;
      }
    }
  }
  int64_t exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    i++;
    bool neg = false;
    // The parser only accepts a literal with at least one digit after the exponent sign, so the
    // loop below reads digits only.
    if (lit[i] == '+' || lit[i] == '-') neg = lit[i++] == '-';
    for (; i < lit.size(); i++) {
      // Stops growing past about 1e9 so a huge exponent cannot overflow int64, while the sign of
      // the sum still tells large from small.
      if (exp < 1000000000) exp = exp * 10 + (lit[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return order + exp;
}

// The double a validated number literal stands for, rounded to nearest.
// Literals too large for a double are refused; literals too small for the
// smallest subnormal become zero, as ECMAScript's JSON.parse has them.
base::Result<double> ParseNumber(std::string_view lit) {
  double d = 0;
  // Success needs the whole literal consumed and a finite result. When from_chars reports out of
  // range, the decimal order decides the case: "1e-400" has order -400 and becomes a signed zero,
  // while "1e400" falls through to the range error.
  const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) {
    if (std::isfinite(d)) return d;
  } else if (r.ec == std::errc::result_out_of_range && DecimalOrder(lit) < 0) {
    return lit[0] == '-' ? -0.0 : 0.0;
  }
  // Error text shows at most 40 bytes of the literal, followed by "..." when it was cut.
  std::string_view shown = lit.size() > 40 ? lit.substr(0, 40) : lit;
  return Error::New("number " + std::string(shown) + (lit.size() > 40 ? "..." : "") +
                    " is out of the range of a double");
}

// Member names compared by their UTF-16 code units.
std::u16string UTF16(std::string_view s) {
  // The input is UTF-8 already validated by the parser, so the lead byte alone gives the length.
  // Code points from U+10000 up are split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
  // giving 0xD83D then 0xDE00.
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // The bound on i + k stops a short tail from being read past the end of the string.
    for (size_t k = 1; k < n && i + k < s.size(); k++) {
      cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Appends v to out depth first and stops at the first number that cannot be converted. Whatever
// was appended before that point is left in out, and Canonical drops it together with the error.
Error Write(const JsonValue& v, std::string* out) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      out->append("null");
      return Error();
    case JsonValue::Kind::kTrue:
      out->append("true");
      return Error();
    case JsonValue::Kind::kFalse:
      out->append("false");
      return Error();
    case JsonValue::Kind::kNumber: {
      auto d = ParseNumber(v.text);
      if (!d.ok()) return d.err();
      out->append(FormatNumber(*d));
      return Error();
    }
    case JsonValue::Kind::kString:
      AppendJsonString(out, v.text);
      return Error();
    case JsonValue::Kind::kArray: {
      out->push_back('[');
      for (size_t i = 0; i < v.items.size(); i++) {
        if (i > 0) out->push_back(',');
        if (Error err = Write(v.items[i], out)) return err;
      }
      out->push_back(']');
      return Error();
    }
    case JsonValue::Kind::kObject: {
      struct Key {
        std::u16string units;
        size_t index;
      };
      std::vector<Key> keys;
      keys.reserve(v.members.size());
      for (size_t i = 0; i < v.members.size(); i++) {
        keys.push_back({UTF16(v.members[i].name), i});
      }
      // The parser refuses duplicate names, so no two keys compare equal and an unstable sort
      // still yields a single order. The u16string comparison is lexicographic by code unit, so an
      // empty name sorts first.
      std::sort(keys.begin(), keys.end(),
                [](const Key& a, const Key& b) { return a.units < b.units; });
      out->push_back('{');
      for (size_t i = 0; i < keys.size(); i++) {
        const auto& m = v.members[keys[i].index];
        if (i > 0) out->push_back(',');
        AppendJsonString(out, m.name);
        out->push_back(':');
        if (Error err = Write(m.value, out)) return err;
      }
      out->push_back('}');
      return Error();
    }
  }
  return Error();
}

}  // namespace

std::string FormatNumber(double d) {
  // Both zeros, and any non-finite value, print as "0".
  if (d == 0 || !std::isfinite(d)) return "0";  // callers pass finite values
  std::string out;
  if (d < 0) {
    out.push_back('-');
    d = -d;
  }
  // The shortest round-trip digits, as "d.dddde±x".
  char buf[64];
  // to_chars in scientific form with no precision gives the shortest digits that read back as the
  // same double. For example, 123.45 becomes "1.2345e+02".
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  const size_t e = sci.find('e');
  std::string digits;
  digits.reserve(17);
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars for integers does not accept a leading '+', so the '+' is skipped. A '-' is kept
  // for it to parse.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  // With k digits and the value being 0.d1d2...dk × 10^n:
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  // For 123.45 the digits are "12345", so k is 5 and n is 3. The second branch gives "123.45". For
  // 1e20, k is 1 and n is 21, so the first branch pads with twenty zeros. For 1e21, n is 22, so
  // the last branch gives "1e+21". For 1e-7, n is -6, which falls outside the third branch and
  // gives "1e-7".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n), std::string::npos);
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

// Parse errors and number range errors both come back wrapped by NotCanonical. The output is never
// returned partly written.
base::Result<std::string> Canonical(std::string_view json) {
  auto v = ParseJsonText(json);
  if (!v.ok()) return NotCanonical(v.err());
  std::string out;
  out.reserve(json.size());
  if (Error err = Write(*v, &out)) return NotCanonical(err);
  return out;
}

}  // namespace vault::signing
