/*
 * Encodes and decodes Bech32 text, the form age keys are written in. Data bytes are regrouped into
 * 5-bit values, the human-readable prefix is expanded, and a BCH checksum over both is computed by
 * Polymod and mapped through the alphabet. Decode reverses this and checks that the checksum
 * residue equals 1 before regrouping back to bytes. Intermediate buffers hold key bits, so they
 * are reserved up front and wiped before being dropped.
 */
#include "vcrypto/age/bech32.h"

#include <cstdint>
#include <vector>

namespace vault::vcrypto::age::bech32 {

namespace {

// Each 5-bit value is printed as the character at that index; it has no '1', so the last '1' in a
// text is always the separator.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

uint32_t Polymod(const std::vector<uint8_t>& values) {
  static const uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                   0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    uint32_t top = chk >> 25;
    // Shifts in one 5-bit value. The five bits pushed out of the top each decide whether a
    // generator constant is folded back in.
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGen[i];
    }
  }
  return chk;
}

// The expanded human-readable part followed by `data`, ready for Polymod.
std::vector<uint8_t> Expand(std::string_view hrp, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  // Encode appends six zero values later, which the final +6 leaves room for.
  out.reserve(hrp.size() * 2 + 1 + data.size() + 6);  // no reallocation
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void WipeVec(std::vector<uint8_t>& v) { base::Wipe(v); }

// Regroups bits; `pad` adds a last partial group, otherwise leftover bits
// must be fewer than `from` and all zero.
bool ConvertBits(const uint8_t* in, size_t n, int from, int to, bool pad,
                 std::vector<uint8_t>* out) {
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t maxv = (1u << to) - 1;
  // Only from + to - 1 bits need keeping: at most to - 1 leftover bits plus one new input group.
  // Going from 8 to 5 bits, that is 12.
  const uint32_t maxAcc = (1u << (from + to - 1)) - 1;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = in[i];
    if ((v >> from) != 0) return false;
    acc = ((acc << from) | v) & maxAcc;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out->push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    if (bits > 0) out->push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
    acc = 0;
    return false;
  }
  acc = 0;
  return true;
}

}  // namespace

base::Result<std::string> Encode(std::string_view hrp, ByteView data) {
  if (hrp.empty()) return base::Error::New("bech32: empty human-readable part");
  for (char c : hrp) {
    if (c < 33 || c > 126 || (c >= 'A' && c <= 'Z')) {
      return base::Error::New("bech32: invalid human-readable part");
    }
  }
  // Reserve up front so no reallocation leaves an unwiped copy behind.
  std::vector<uint8_t> values;
  values.reserve((data.size() * 8 + 4) / 5 + 6);
  // Bytes always fit in 8 bits and padding is on, so this call cannot return false.
  ConvertBits(data.data(), data.size(), 8, 5, true, &values);
  std::vector<uint8_t> expanded = Expand(hrp, values);
  expanded.insert(expanded.end(), 6, 0);
  // XOR with 1 makes Polymod over the prefix, data and checksum come out to 1, which Decode tests.
  uint32_t mod = Polymod(expanded) ^ 1;
  WipeVec(expanded);
  // The 30-bit checksum is emitted as six 5-bit values, most significant first.
  for (int i = 0; i < 6; ++i) values.push_back((mod >> (5 * (5 - i))) & 31);
  std::string out(hrp);
  out.push_back('1');
  for (uint8_t v : values) out.push_back(kCharset[v]);
  WipeVec(values);
  return out;
}

base::Result<Decoded> Decode(std::string_view text) {
  bool lower = false, upper = false;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  if (lower && upper) return base::Error::New("bech32: mixed case");
  size_t pos = text.rfind('1');
  // The rightmost '1' is taken because the prefix may itself contain '1'. The prefix must be
  // non-empty, and at least six checksum characters must follow.
  if (pos == std::string_view::npos || pos < 1 || pos + 7 > text.size()) {
    return base::Error::New("bech32: separator '1' at invalid position");
  }
  std::string hrp(text.substr(0, pos));
  std::string lowerHrp;
  for (char c : hrp) {
    if (c < 33 || c > 126) return base::Error::New("bech32: invalid character in human-readable part");
    // The lowered copy is used only for the checksum; the returned hrp keeps the text's case.
    lowerHrp.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::vector<uint8_t> values;
  values.reserve(text.size() - pos - 1);
  for (size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    size_t d = kCharset.find(c);
    if (d == std::string_view::npos) {
      WipeVec(values);
      return base::Error::New("bech32: invalid character in data part");
    }
    values.push_back(static_cast<uint8_t>(d));
  }
  std::vector<uint8_t> expanded = Expand(lowerHrp, values);
  bool checksumOK = Polymod(expanded) == 1;
  WipeVec(expanded);
  if (!checksumOK) {
    WipeVec(values);
    return base::Error::New("bech32: invalid checksum");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 5 / 8 + 1);
  // The last six values are the checksum. The separator-position rule guarantees there are at
  // least six.
  bool ok = ConvertBits(values.data(), values.size() - 6, 5, 8, false, &bytes);
  WipeVec(values);
  if (!ok) {
    WipeVec(bytes);
    return base::Error::New("bech32: invalid padding");
  }
  Decoded d;
  d.hrp = std::move(hrp);
  d.data = base::SecretBytes::Adopt(std::move(bytes));
  return d;
}

}  // namespace vault::vcrypto::age::bech32
