#include "app/text.h"

#include <gtest/gtest.h>

namespace vault::app {
namespace {

TEST(PadRight, CountsCharactersNotBytes) {
  struct Case {
    std::string in;
    size_t width;
    std::string out;
  };
  std::vector<Case> cases = {
      {"ab", 4, "ab  "},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcde"},
      {"", 2, "  "},
      {"caf\xc3\xa9", 6, "caf\xc3\xa9  "},        // é is one character
      {"\xe2\x82\xac", 3, "\xe2\x82\xac  "},     // so is €
      {"a\xff", 4, "a\xff  "},                   // a stray byte counts once
  };
  for (const Case& c : cases) EXPECT_EQ(padRight(c.in, c.width), c.out) << c.in;
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"  a b  ", "a b"},
      {"\t\n a\r\n", "a"},
      {"", ""},
      {" \t ", ""},
      {"\xc2\xa0vault.*\xe3\x80\x80", "vault.*"},  // no-break and ideographic spaces
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},          // line and paragraph separators
      {"x\xc2\xa0y", "x\xc2\xa0y"},                // inner spaces stay
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vault::app
