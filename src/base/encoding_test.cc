/*
 * Checks the hex, base32 and base64 codecs against the RFC 4648 vectors, on every input length
 * from 0 to 69 bytes, and on inputs each decoder must refuse with ErrBadEncoding. The vectors hold
 * only padded base64: the raw variants are checked against the same text with '=' stripped, and
 * the URL variant against it unchanged, since these inputs use neither of the two letters where
 * the alphabets differ.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vault::base {
namespace {

using V = Base64Variant;

// One input and its expected text in each encoding; base32 is unpadded to match Base32Encode.
struct Vector {
  std::string data;
  std::string hex, base32, base64;
};

// RFC 4648 section 10 (base32 without its padding).
const std::vector<Vector> kRfcVectors = {
    {"", "", "", ""},
    {"f", "66", "MY", "Zg=="},
    {"fo", "666f", "MZXQ", "Zm8="},
    {"foo", "666f6f", "MZXW6", "Zm9v"},
    {"foob", "666f6f62", "MZXW6YQ", "Zm9vYg=="},
    {"fooba", "666f6f6261", "MZXW6YTB", "Zm9vYmE="},
    {"foobar", "666f6f626172", "MZXW6YTBOI", "Zm9vYmFy"},
};

// Strips trailing '=' so the padded vectors also serve as raw-variant text.
std::string Unpadded(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

TEST(EncodingTest, RfcVectors) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.data);
    EXPECT_EQ(HexEncode(v.data), v.hex);
    EXPECT_EQ(Base32Encode(v.data), v.base32);
    EXPECT_EQ(Base64Encode(v.data), v.base64);
    EXPECT_EQ(Base64Encode(v.data, V::kURL), v.base64);
    EXPECT_EQ(Base64Encode(v.data, V::kRawStd), Unpadded(v.base64));
    EXPECT_EQ(Base64Encode(v.data, V::kRawURL), Unpadded(v.base64));

    Bytes want = ToBytes(v.data);
    EXPECT_EQ(*HexDecode(v.hex), want);
    EXPECT_EQ(*Base32Decode(v.base32), want);
    EXPECT_EQ(*Base64Decode(v.base64), want);
    EXPECT_EQ(*Base64Decode(v.base64, V::kURL), want);
    EXPECT_EQ(*Base64Decode(Unpadded(v.base64), V::kRawStd), want);
    EXPECT_EQ(*Base64Decode(Unpadded(v.base64), V::kRawURL), want);
  }
}

TEST(EncodingTest, HexAcceptsUpperCase) {
  EXPECT_EQ(*HexDecode("666F6F626172"), ToBytes("foobar"));
  EXPECT_EQ(*HexDecode("aBcD"), (Bytes{0xab, 0xcd}));
}

TEST(EncodingTest, Base64Alphabets) {
  // 0xfb 0xff 0xbf splits into six-bit groups 111110 111111 111110 111111, that is 62, 63, 62, 63,
  // the two letters where the alphabets differ.
  const std::string data("\xfb\xff\xbf", 3);
  EXPECT_EQ(Base64Encode(data, V::kStd), "+/+/");
  EXPECT_EQ(Base64Encode(data, V::kURL), "-_-_");
  // Two bytes give groups 111110, 111111 and 1111 filled to 111100; 60 is '8', and one '=' pads
  // the three letters to four.
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2), V::kStd), "+/8=");
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2), V::kRawURL), "-_8");
  EXPECT_EQ(*Base64Decode("+/8=", V::kStd), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(*Base64Decode("-_8", V::kRawURL), (Bytes{0xfb, 0xff}));
}

// Lengths 0 to 69 cover every remainder of the 3-byte base64 and 5-byte base32 groups many times
// over.
TEST(EncodingTest, RoundTripAllLengths) {
  std::string data;
  for (int n = 0; n < 70; n++) {
    SCOPED_TRACE(n);
    Bytes want = ToBytes(data);
    EXPECT_EQ(*HexDecode(HexEncode(data)), want);
    EXPECT_EQ(*Base32Decode(Base32Encode(data)), want);
    for (V v : {V::kStd, V::kRawStd, V::kURL, V::kRawURL}) {
      EXPECT_EQ(*Base64Decode(Base64Encode(data, v), v), want);
    }
    // The byte is added after the checks, so the first pass tests empty input; n*37+250 wraps as
    // it becomes a char.
    data.push_back(static_cast<char>(n * 37 + 250));
  }
}

TEST(EncodingTest, BytesOverloads) {
  Bytes b{0x00, 0xff, 0x10};
  EXPECT_EQ(HexEncode(b), "00ff10");
  EXPECT_EQ(Base32Encode(b), Base32Encode(AsView(b)));
  // 0x00 0xff 0x10 gives groups 000000 001111 111100 010000, that is 0, 15, 60, 16: "AP8Q".
  EXPECT_EQ(Base64Encode(b, V::kRawURL), "AP8Q");
}

TEST(EncodingTest, HexRefusesBadInput) {
  // Each is refused either for odd length or for a character HexValue rejects, such as ' ', 'x',
  // 'g' or '-'.
  for (const char* bad : {"0", "abc", "zz", "0g", " 00", "00 ", "0x00", "00\n", "-1"}) {
    SCOPED_TRACE(bad);
    auto r = HexDecode(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is(r.err(), ErrBadEncoding));
  }
}

TEST(EncodingTest, Base32RefusesBadInput) {
  for (const char* bad : {
           "my",          // lower case
           "MY======",    // padding
           "MY=",         // padding
           "M",           // impossible lengths: 1, 3 and 6 letters
           "MZX",         //
           "MZXW6Y",      //
           "MZ",          // trailing bits set
           "MZXR",        //
           "MZXW7",       //
           "MZXW6YR",     //
           "MZXW6YTBOJ",  //
           "MY1",         // outside the alphabet
           "MY0A",        //
           "MZ XQ",       // whitespace
           "MZXQ\n",      //
       }) {
    SCOPED_TRACE(bad);
    // "MZ" is M=01100 and Z=11001: the first eight bits make 'f' and the leftover 01 is nonzero,
    // so it is refused, while "MY" leaves 00; "M" leaves five bits, a whole letter, which no
    // encoder produces.
    auto r = Base32Decode(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is(r.err(), ErrBadEncoding));
  }
}

TEST(EncodingTest, Base64RefusesBadInput) {
  struct Case {
    V variant;
    const char* text;
  };
  // "Z===" strips only two '=' and "Zm9v====" likewise, leaving '=' that DecodeBits refuses as
  // outside the alphabet; "Zh==" decodes 'f' but leaves bits 0001.
  const Case cases[] = {
      {V::kStd, "Zg"},        // missing padding
      {V::kStd, "Zg="},       // short padding
      {V::kStd, "Zm8"},       //
      {V::kStd, "Zg==="},     // too much padding
      {V::kStd, "Zm8=="},     //
      {V::kStd, "Z==="},      //
      {V::kStd, "===="},      //
      {V::kStd, "Zm9v===="},  //
      {V::kStd, "Zg==Zg=="},  // padding in the middle
      {V::kStd, "Zg=a"},      //
      {V::kStd, "Zh=="},      // trailing bits set
      {V::kStd, "Zm9="},      //
      {V::kStd, "Zm9vYh=="},  //
      {V::kStd, "Zm 9v"},     // whitespace
      {V::kStd, "Zm9v\n"},    //
      {V::kStd, " Zm9v"},     //
      {V::kStd, "-_8="},      // URL alphabet
      {V::kStd, "Zm9*"},      // outside any alphabet
      {V::kURL, "+/8="},      // standard alphabet
      {V::kURL, "Zg"},        // missing padding
      {V::kURL, "Zh=="},      // trailing bits
      {V::kRawStd, "Zg=="},   // padding in a raw variant
      {V::kRawStd, "Zm8="},   //
      {V::kRawStd, "Z"},      // impossible length
      {V::kRawStd, "Zm9vY"},  //
      {V::kRawStd, "Zh"},     // trailing bits
      {V::kRawStd, "Zm9"},    //
      {V::kRawStd, "-_8"},    // URL alphabet
      {V::kRawURL, "+/8"},    // standard alphabet
      {V::kRawURL, "-_8="},   // padding
      {V::kRawURL, "-_9"},    // trailing bits
  };
  for (const auto& c : cases) {
    // The variant is printed as its enum number, since it has no printer of its own.
    SCOPED_TRACE(std::string(c.text) + " variant " + std::to_string(static_cast<int>(c.variant)));
    auto r = Base64Decode(c.text, c.variant);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is(r.err(), ErrBadEncoding));
  }
}

}  // namespace
}  // namespace vault::base
