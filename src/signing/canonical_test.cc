/*
 * Checks canonicalisation against JCS vector files read from VAULT_TESTDATA_DIR/jcs and checks
 * that output canonicalises to itself. It runs FormatNumber over a file of 100000 double bit
 * patterns and over the plain and exponent boundaries. It covers number forms, string escaping,
 * UTF-16 member order and the error text for each kind of refused input. It also exercises the
 * depth limit, duplicate detection in objects large enough to use the sorted check, and the
 * token-preserving compact and indent helpers with the byte spans recorded on parsed values.
 */
#include "signing/canonical.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "signing/json_text.h"

namespace vault::signing {
namespace {

std::string ReadVector(const std::string& name) {
  const std::string path = std::string(VAULT_TESTDATA_DIR) + "/jcs/" + name;
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT lets the helper still return a value. A missing file then reads as
  // empty, and the callers' ASSERT_FALSE on emptiness stops the test.
  EXPECT_TRUE(in.good()) << "missing test vector " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class JCSDocument : public ::testing::TestWithParam<const char*> {};

TEST_P(JCSDocument, CanonicalisesToTheExpectedBytes) {
  const std::string input = ReadVector(std::string(GetParam()) + ".input.json");
  const std::string want = ReadVector(std::string(GetParam()) + ".output.json");
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(want.empty());
  auto got = Canonical(input);
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(*got, want);
  // The canonical form is its own canonical form.
  auto again = Canonical(*got);
  ASSERT_TRUE(again.ok()) << again.err().text();
  EXPECT_EQ(*again, want);
}

INSTANTIATE_TEST_SUITE_P(Vectors, JCSDocument,
                         ::testing::Values("arrays", "french", "structures", "unicode", "values",
                                           "weird"));

TEST(FormatNumber, HundredThousandECMAScriptNumbers) {
  const std::string text = ReadVector("es6numbers-100k.txt");
  std::istringstream lines(text);
  std::string line;
  int count = 0, wrong = 0, wrongParse = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // Each line holds the double's 64 bits in hex, a comma, then the expected ECMAScript text.
    // bit_cast reads the bits as the double without any conversion.
    const uint64_t bits = std::stoull(line.substr(0, comma), nullptr, 16);
    const std::string want = line.substr(comma + 1);
    const double d = std::bit_cast<double>(bits);
    const std::string got = FormatNumber(d);
    // Every mismatch is counted, but only the first ten are reported, so a broken formatter does
    // not flood the log.
    if (got != want && ++wrong <= 10) {
      ADD_FAILURE() << "bits " << line.substr(0, comma) << ": got " << got << ", want " << want;
    }
    // Reading the expected text back gives the same text.
    auto canon = Canonical(want);
    if ((!canon.ok() || *canon != want) && ++wrongParse <= 10) {
      ADD_FAILURE() << "Canonical(" << want << ") = " << (canon.ok() ? *canon : canon.err().text());
    }
    count++;
  }
  // A short or truncated vector file fails here even when every line that was read matched.
  EXPECT_EQ(count, 100000);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(wrongParse, 0);
}

// The pairs 1e20/1e21 and 1e-6/1e-7 sit on either side of the switch between plain and exponent
// notation. 5e-324 and 1.7976931348623157e308 are the smallest subnormal and the largest finite
// double.
TEST(FormatNumber, Boundaries) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.1, "0.1"},
      {9007199254740992.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.d), c.want) << c.want;
}

// "1e-400" and "-2e-324" lie below the smallest subnormal and become zero. "3e-324" rounds to the
// subnormal 5e-324. 9007199254740993 is 2^53 + 1, which has no double and rounds to 2^53.
TEST(Canonical, NumberForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"1.0", "1"},
      {"1", "1"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"1E2", "100"},
      {"0.5e1", "5"},
      {"100e-2", "1"},
      {"1e-400", "0"},   // below the smallest subnormal: zero
      {"-2e-324", "0"},
      {"3e-324", "5e-324"},
      {"9007199254740993", "9007199254740992"},  // rounded to the nearest double
      {"[1.0,2.50,-3e0]", "[1,2.5,-3]"},
  };
  for (const auto& c : cases) {
    auto got = Canonical(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.err().text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Canonical, StringEscaping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0008\u000C")", R"("\b\f")"},
      {R"("\/")", R"("/")"},
      {R"("\"\\")", R"("\"\\")"},
      {R"("\u007f\u0080")", "\"\x7f\xc2\x80\""},
      {R"("\u2028\u2029")", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
      {R"("\uD83D\uDE02")", "\"\xf0\x9f\x98\x82\""},
      {R"("<>&")", R"("<>&")"},
      {"\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x8f\xbf\xbf\""},  // U+10FFFF
  };
  for (const auto& c : cases) {
    auto got = Canonical(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.err().text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Canonical, SortsByUTF16CodeUnits) {
  // U+FF61 sorts after U+1F600 in UTF-16 (0xD83D < 0xFF61) though not by
  // code point; the canonical order is the UTF-16 one.
  auto got = Canonical("{\"\xef\xbd\xa1\":1,\"\xf0\x9f\x98\x80\":2,\"a\":3,\"\":4}");
  ASSERT_TRUE(got.ok()) << got.err().text();
  // The empty name sorts before every other name, and "a" (0x61) sorts before the surrogate
  // 0xD83D.
  EXPECT_EQ(*got, "{\"\":4,\"a\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xbd\xa1\":1}");
}

TEST(Canonical, WhitespaceAndNesting) {
  auto got = Canonical(" \t\r\n{ \"b\" : [ 1 , { } , [ ] ] , \"a\" : { \"y\" : null , \"x\" : true } } \n");
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(*got, R"({"a":{"x":true,"y":null},"b":[1,{},[]]})");
  auto scalar = Canonical(" \"x\" ");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(*scalar, "\"x\"");
}

// Each refused input must carry the ErrNotCanonical sentinel and begin with its text. It must also
// contain the cause phrase from the parser or from the number range check.
TEST(Canonical, RefusesWhatIsNotCanonicalisable) {
  struct Case {
    std::string in;
    const char* cause;  // a part of the error text
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end"},
      {"{\"a\":1,}", "invalid character '}'"},
      {"[1,]", "invalid character ']'"},
      {"[1 2]", "invalid character '2'"},
      {"{\"a\":1} x", "invalid character 'x'"},
      {"{\"a\":1,\"a\":2}", "duplicate member name \"a\""},
      {"{\"a\":1,\"\\u0061\":2}", "duplicate member name \"a\""},
      {"{\"b\":{\"x\":1,\"x\":1}}", "duplicate member name \"x\""},
      {"\"\xff\"", "invalid UTF-8"},
      {"\"\xc0\xaf\"", "invalid UTF-8"},          // overlong "/"
      {"\"\xed\xa0\x80\"", "invalid UTF-8"},      // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8"},  // above U+10FFFF
      {"\"\xe2\x82\"", "invalid UTF-8"},          // truncated sequence
      {"\"\\uD83D\"", "lone surrogate"},
      {"\"\\uDE02\"", "lone surrogate"},
      {"\"\\uD83Dx\"", "lone surrogate"},
      {"\"\\uD83D\\u0041\"", "lone surrogate"},
      {"\"\\u12\"", "invalid \\u escape"},
      {"\"\\x\"", "invalid escape"},
      {std::string("\"a\nb\""), "control character"},
      {std::string("\"a\0b\"", 5), "control character"},
      {"01", "invalid character '1'"},
      {"1.", "unexpected end"},
      {".5", "invalid character '.'"},
      {"+1", "invalid character '+'"},
      {"1e", "unexpected end"},
      {"-", "unexpected end"},
      {"NaN", "invalid character 'N'"},
      {"Infinity", "invalid character 'I'"},
      {"1e400", "out of the range of a double"},
      {"-1.8e308", "out of the range of a double"},
      {"tru", "unexpected end"},
      {"nul", "unexpected end"},
      {"{'a':1}", "invalid character '''"},
      {"\xef\xbb\xbf{}", "invalid byte 0xef"},  // a byte order mark
      {std::string(600, '['), "nested too deeply"},
  };
  for (const auto& c : cases) {
    auto got = Canonical(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_TRUE(base::is(got.err(), ErrNotCanonical)) << c.in;
    const std::string& text = got.err().text();
    EXPECT_EQ(text.rfind("payload cannot be canonicalized: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << c.in << " gave " << text;
  }
}

// The outermost bracket counts as depth 1 and depth is refused only when it exceeds kMaxJsonDepth,
// so exactly kMaxJsonDepth nested arrays must pass and canonicalise unchanged.
TEST(Canonical, DeepButAllowedNesting) {
  const std::string in = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  auto got = Canonical(in);
  ASSERT_TRUE(got.ok()) << got.err().text();
  EXPECT_EQ(*got, in);
}

// 101 members exceed the parser's direct-check limit of 16. The repeated "k57" is found only by
// the sorted check once the object closes.
TEST(Canonical, LargeObjectDuplicateIsFound) {
  std::string in = "{";
  for (int i = 0; i < 100; i++) in += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto ok = Canonical(in + "\"last\":0}");
  ASSERT_TRUE(ok.ok()) << ok.err().text();
  auto dup = Canonical(in + "\"k57\":0}");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.err().text().find("duplicate member name \"k57\""), std::string::npos)
      << dup.err().text();
}

TEST(JsonText, IndentAndCompactKeepTokens) {
  const std::string in = R"( {"b" : [1.50, {}, [ ], "x\u0041 y"], "a":{"c":null}} )";
  ASSERT_TRUE(ParseJsonText(in).ok());
  EXPECT_EQ(CompactJsonText(in), R"({"b":[1.50,{},[],"x\u0041 y"],"a":{"c":null}})");
  EXPECT_EQ(IndentJsonText(in, "", "  "),
            "{\n  \"b\": [\n    1.50,\n    {},\n    [],\n    \"x\\u0041 y\"\n  ],\n"
            "  \"a\": {\n    \"c\": null\n  }\n}");
}

// begin and end cover exactly the value's own bytes. The span of "p" stops at its closing brace,
// before the following " ,".
TEST(JsonText, ValuesKnowTheirBytes) {
  const std::string in = R"({"p": {"x": 1 ,"y":[2]} , "q":"s"})";
  auto v = ParseJsonText(in);
  ASSERT_TRUE(v.ok()) << v.err().text();
  const JsonValue* p = v->Find("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(in.substr(p->begin, p->end - p->begin), R"({"x": 1 ,"y":[2]})");
  const JsonValue* q = v->Find("q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(in.substr(q->begin, q->end - q->begin), R"("s")");
}

}  // namespace
}  // namespace vault::signing
