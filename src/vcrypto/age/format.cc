/*
 * Parses and writes the textual age v1 header. ParseHeader walks the buffer with a LineReader:
 * first the version line, then stanzas, then the "---" closing line whose MAC it decodes. Each
 * stanza is an "->" line followed by base64 body lines that end in a short line. ParseHeader
 * reports where the MAC input ends and where the payload begins. MarshalWithoutMAC writes stanzas
 * back in the same line layout, and Marshal adds the MAC line. HeaderMAC derives the header key
 * from the file key and MACs either MarshalWithoutMAC's text or the first macInputLength bytes of
 * a parsed file.
 */
#include "vcrypto/age/format.h"

#include <string_view>

#include "base/encoding.h"
#include "vcrypto/age/age.h"
#include "vcrypto/primitives.h"

namespace vault::vcrypto::age {

namespace {

constexpr size_t kColumnsPerLine = 64;
// 64 base64 columns decode to 64 / 4 * 3 = 48 bytes, the size of a full body line.
constexpr size_t kBytesPerLine = kColumnsPerLine / 4 * 3;

base::Error Malformed(const std::string& what) {
  return base::Error::Wrap(ErrHeader, "age: " + what);
}

// Reads lines ending in a line feed from a buffer.
class LineReader {
 public:
  // The reader only borrows the bytes of `buf`, so the buffer must outlive it.
  explicit LineReader(ByteView buf) : buf_(buf.str()) {}
  // The next line without its line feed; false when no complete line is
  // left.
  bool Next(std::string_view* line) {
    size_t nl = buf_.find('\n', pos_);
    // A trailing fragment without a line feed is never returned, so every header line, the closing
    // line included, must end in LF.
    if (nl == std::string_view::npos) return false;
    *line = buf_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
    return true;
  }
  // Looks at the unread rest without consuming it, so ParseHeader can pick a branch before calling
  // Next.
  bool StartsWith(std::string_view prefix) const {
    return buf_.substr(pos_).starts_with(prefix);
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view buf_;
  size_t pos_ = 0;
};

// Splits on each single space, so doubled, leading or trailing spaces yield empty parts, and the
// result always has at least one element: "-> X  y" gives "->", "X", "", "y".
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(line.substr(start));
      return parts;
    }
    parts.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
}

// An argument is one or more visible ASCII characters.
bool ValidArgument(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a) {
    // Refuses controls, space and DEL, and also every byte of 128 or more, which either compares
    // negative or above 126 depending on whether char is signed.
    if (c < 33 || c > 126) return false;
  }
  return true;
}

}  // namespace

std::string EncodeBase64(ByteView data) {
  return base::Base64Encode(data.str(), base::Base64Variant::kRawStd);
}

base::Result<base::Bytes> DecodeBase64(std::string_view text) {
  return base::Base64Decode(text, base::Base64Variant::kRawStd);
}

base::Result<ParsedHeader> ParseHeader(ByteView file) {
  LineReader r(file);
  std::string_view line;
  if (!r.Next(&line)) return Malformed("missing version line");
  if (line != kVersionLine) return Malformed("unsupported version line");

  ParsedHeader out;
  while (true) {
    // The closing line is tested before the stanza prefix, since "---" and "->" share their first
    // character.
    if (r.StartsWith("---")) {
      // Offset of the closing line, so start + 3 ends the MAC input just after "---", before the
      // space and the MAC.
      size_t start = r.pos();
      if (!r.Next(&line)) return Malformed("incomplete closing line");
      std::vector<std::string_view> parts = SplitBlanks(line);
      if (parts.size() != 2 || parts[0] != "---") return Malformed("malformed closing line");
      base::Result<base::Bytes> mac = DecodeBase64(parts[1]);
      // The MAC must decode to exactly the 32 bytes of Header::MAC; an empty or short value is
      // refused here.
      if (!mac.ok() || mac->size() != out.header.MAC.size()) {
        return Malformed("malformed closing line");
      }
      std::copy(mac->begin(), mac->end(), out.header.MAC.begin());
      out.macInputLength = start + 3;
      // The payload begins right after the closing line's line feed.
      out.payloadOffset = r.pos();
      break;
    }
    if (!r.StartsWith("->")) return Malformed("unexpected line");
    if (!r.Next(&line)) return Malformed("incomplete stanza line");
    std::vector<std::string_view> parts = SplitBlanks(line);
    // SplitBlanks never returns an empty vector, so parts[0] can be read first; a bare "->" with
    // no type is refused.
    if (parts[0] != "->" || parts.size() < 2) return Malformed("malformed stanza line");
    Stanza s;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (!ValidArgument(parts[i])) return Malformed("malformed stanza argument");
      // The first argument becomes Type and the rest become Args, but every one of them, Type
      // included, must pass ValidArgument.
      if (i == 1) {
        s.Type = std::string(parts[i]);
      } else {
        s.Args.emplace_back(parts[i]);
      }
    }
    while (true) {
      // The body ends at the first line decoding to fewer than 48 bytes, so a body whose length is
      // a multiple of 48, including an empty one, needs a final empty line.
      if (!r.Next(&line)) return Malformed("stanza body does not end with a short line");
      base::Result<base::Bytes> b = DecodeBase64(line);
      if (!b.ok()) return Malformed("malformed stanza body line");
      if (b->size() > kBytesPerLine) return Malformed("stanza body line too long");
      s.Body.insert(s.Body.end(), b->begin(), b->end());
      if (b->size() < kBytesPerLine) break;
    }
    out.header.Recipients.push_back(std::move(s));
  }
  // Reached only through the break above; a header with no stanza at all is refused.
  if (out.header.Recipients.empty()) return Malformed("no recipient stanzas");
  return out;
}

std::string MarshalWithoutMAC(const Header& h) {
  std::string out(kVersionLine);
  out.push_back('\n');
  for (const Stanza& s : h.Recipients) {
    out += "-> " + s.Type;
    for (const std::string& a : s.Args) out += " " + a;
    out.push_back('\n');
    std::string body = EncodeBase64(s.Body);
    // Writes every full 64-column line first.
    for (size_t i = 0; i + kColumnsPerLine <= body.size(); i += kColumnsPerLine) {
      out.append(body, i, kColumnsPerLine);
      out.push_back('\n');
    }
    // Then the remainder, which is empty when the encoding is a multiple of 64. The body therefore
    // always ends in the short line ParseHeader needs: 32 bytes encode to 43 characters on one
    // line, and 48 bytes give one full line plus an empty line.
    out.append(body, body.size() - body.size() % kColumnsPerLine);
    out.push_back('\n');
  }
  // No space or line feed follows, since this string is exactly the MAC input.
  out += "---";
  return out;
}

std::string Marshal(const Header& h) {
  return MarshalWithoutMAC(h) + " " + EncodeBase64(h.MAC) + "\n";
}

std::array<uint8_t, 32> HeaderMAC(ByteView fileKey, ByteView macInput) {
  // Empty salt, info "header", 32-byte output.
  base::Result<base::SecretBytes> key = HKDFSHA256(fileKey, ByteView(), std::string_view("header"), 32);
  // 32 bytes is always within HKDF's limit.
  return HMACSHA256(*key, macInput);
}

}  // namespace vault::vcrypto::age
