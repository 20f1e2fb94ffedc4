#include "base/quote.h"

#include <gtest/gtest.h>

namespace vault::base {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(QuoteTest, Table) {
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a b~", R"("a b~")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      // Invalid UTF-8, byte by byte.
      {"\xff", R"("\xff")"},
      {"a\xfe\xff", R"("a\xfe\xff")"},
      {"\xc3", R"("\xc3")"},                            // truncated
      {"\xc3(", R"("\xc3(")"},                          // bad continuation
      {"\xe2\x82", R"("\xe2\x82")"},                    // truncated
      {"\x80", R"("\x80")"},                            // lone continuation
      {"\xc0\x80", R"("\xc0\x80")"},                    // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},            // overlong
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},    // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},    // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      // Printable Unicode stays.
      {"h\u00e9llo", "\"h\u00e9llo\""},
      {"\u65e5\u672c\u8a9e", "\"\u65e5\u672c\u8a9e\""},
      {"e\u0301", "\"e\u0301\""},           // combining mark
      {"\u20ac\u00bd", "\"\u20ac\u00bd\""},  // symbol, number
      {"\U0001F600", "\"\U0001F600\""},      // emoji
      {"\uFFFD", "\"\uFFFD\""},              // a real replacement character
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},  // private use, plane 16
      // Other non-printable runes.
      {"\u0085", R"("\u0085")"},                // C1 control
      {"\u00a0", R"("\u00a0")"},                // no-break space
      {"\u00ad", R"("\u00ad")"},                // soft hyphen
      {"\u200b", R"("\u200b")"},                // zero width space
      {"\u2028", R"("\u2028")"},                // line separator
      {"\u3000", R"("\u3000")"},                // ideographic space
      {"\ue000", R"("\ue000")"},                // private use
      {"\ufeff", R"("\ufeff")"},                // byte order mark
      {"\U000E0001", R"("\U000e0001")"},        // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // noncharacter
      {"\xef\xbf\xbe", R"("\ufffe")"},          // noncharacter
      {"x\ny\"\xff\u00e9", "\"x\\ny\\\"\\xff\u00e9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in.size();
  }
}

}  // namespace
}  // namespace vault::base
