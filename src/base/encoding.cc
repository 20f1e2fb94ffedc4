#include "base/encoding.h"

#include <cstdint>

namespace vault::base {

namespace {

const char kHexDigits[] = "0123456789abcdef";
const char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char kStdAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kURLAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `c` in a 32- or 64-letter `alphabet`, or -1.
int AlphabetValue(const char* alphabet, int size, char c) {
  for (int i = 0; i < size; i++) {
    if (alphabet[i] == c) return i;
  }
  return -1;
}

// Encodes `data` in groups of `bits` bits (5 or 6) taken from the top of an
// accumulator; the last group is filled with zero bits.
std::string EncodeBits(std::string_view data, const char* alphabet, int bits) {
  std::string out;
  out.reserve((data.size() * 8 + bits - 1) / bits);
  const uint32_t mask = (1u << bits) - 1;
  uint32_t acc = 0;
  int n = 0;  // bits held in acc
  for (unsigned char c : data) {
    acc = (acc << 8) | c;
    n += 8;
    while (n >= bits) {
      n -= bits;
      out.push_back(alphabet[(acc >> n) & mask]);
    }
    acc &= (1u << n) - 1;
  }
  if (n > 0) out.push_back(alphabet[(acc << (bits - n)) & mask]);
  return out;
}

// Decodes unpadded text made by EncodeBits. Refuses letters outside the
// alphabet, lengths no encoder produces, and set bits in the final partial
// group.
Result<Bytes> DecodeBits(std::string_view text, const char* alphabet, int size, int bits) {
  Bytes out;
  out.reserve(text.size() * bits / 8);
  uint32_t acc = 0;
  int n = 0;
  for (char c : text) {
    int v = AlphabetValue(alphabet, size, c);
    if (v < 0) return ErrBadEncoding;
    acc = (acc << bits) | static_cast<uint32_t>(v);
    n += bits;
    if (n >= 8) {
      n -= 8;
      out.push_back(static_cast<uint8_t>(acc >> n));
      acc &= (1u << n) - 1;
    }
  }
  // Leftover bits must be fewer than one letter's worth (otherwise the
  // length is impossible) and all zero.
  if (n >= bits || acc != 0) return ErrBadEncoding;
  return out;
}

}  // namespace

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xf]);
  }
  return out;
}

std::string HexEncode(const Bytes& data) { return HexEncode(AsView(data)); }

Result<Bytes> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return ErrBadEncoding;
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return ErrBadEncoding;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string Base32Encode(std::string_view data) { return EncodeBits(data, kBase32Alphabet, 5); }

std::string Base32Encode(const Bytes& data) { return Base32Encode(AsView(data)); }

Result<Bytes> Base32Decode(std::string_view text) {
  return DecodeBits(text, kBase32Alphabet, 32, 5);
}

namespace {

bool IsPadded(Base64Variant v) { return v == Base64Variant::kStd || v == Base64Variant::kURL; }

const char* Base64Alphabet(Base64Variant v) {
  return (v == Base64Variant::kStd || v == Base64Variant::kRawStd) ? kStdAlphabet : kURLAlphabet;
}

}  // namespace

std::string Base64Encode(std::string_view data, Base64Variant v) {
  std::string out = EncodeBits(data, Base64Alphabet(v), 6);
  if (IsPadded(v)) {
    while (out.size() % 4 != 0) out.push_back('=');
  }
  return out;
}

std::string Base64Encode(const Bytes& data, Base64Variant v) { return Base64Encode(AsView(data), v); }

Result<Bytes> Base64Decode(std::string_view text, Base64Variant v) {
  if (IsPadded(v)) {
    // Whole quads only, with exactly the padding the encoder would add.
    if (text.size() % 4 != 0) return ErrBadEncoding;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') pad++;
    text.remove_suffix(pad);
    if (pad > 0 && text.size() % 4 != 4 - pad) return ErrBadEncoding;
  }
  // Any '=' left is outside the alphabet and refused here.
  return DecodeBits(text, Base64Alphabet(v), 64, 6);
}

}  // namespace vault::base
