/*
 * Implements the age STREAM payload. PayloadKey derives the chunk key from the file key and the
 * stream nonce. EncryptStream seals the plaintext chunk by chunk, using the nonce MakeNonce builds
 * from the chunk counter and a last-chunk flag. DecryptStream opens the chunks in the same order.
 * It tells the final chunk by its short length or, for a full-length chunk, by retrying with the
 * last-chunk flag.
 */
#include "vcrypto/age/stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "vcrypto/age/age.h"
#include "vcrypto/primitives.h"

namespace vault::vcrypto::age {

namespace {

constexpr size_t kTagSize = 16;
// Each sealed chunk carries a 16-byte Poly1305 tag, so a full chunk on the wire is 65536 + 16
// bytes.
constexpr size_t kEncChunkSize = kChunkSize + kTagSize;

using ChunkNonce = std::array<uint8_t, 12>;

ChunkNonce MakeNonce(uint64_t counter, bool last) {
  ChunkNonce n{};
  // Puts the counter big-endian in bytes 3..10 and leaves bytes 0..2 zero; counter 1 sets only
  // n[10] to 1.
  for (int i = 0; i < 8; ++i) n[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
  n[11] = last ? 1 : 0;
  return n;
}

base::Error PayloadError(const std::string& what) {
  return base::Error::Wrap(ErrPayload, "age: " + what);
}

}  // namespace

base::SecretBytes PayloadKey(ByteView fileKey, ByteView nonce) {
  // The salt is the 16-byte stream nonce, so each file gets its own payload key even under the
  // same file key.
  return std::move(HKDFSHA256(fileKey, nonce, std::string_view("payload"), 32).value());
}

base::Bytes EncryptStream(ByteView payloadKey, ByteView plaintext) {
  base::Bytes out;
  // Rounds up: 65536 bytes make one chunk, 65537 make two with a 1-byte second chunk, and an empty
  // plaintext still gets one empty chunk.
  size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + kChunkSize - 1) / kChunkSize;
  out.reserve(plaintext.size() + chunks * kTagSize);
  size_t pos = 0;
  for (uint64_t i = 0; i < chunks; ++i) {
    // Every chunk but the last is full; the last takes what is left.
    size_t n = plaintext.size() - pos < kChunkSize ? plaintext.size() - pos : kChunkSize;
    // Only the final chunk's nonce carries the flag byte 1.
    bool last = i + 1 == chunks;
    ChunkNonce nonce = MakeNonce(i, last);
    base::Bytes sealed =
        std::move(ChaCha20Poly1305Seal(payloadKey, nonce, plaintext.sub(pos, n), ByteView()).value());
    out.insert(out.end(), sealed.begin(), sealed.end());
    pos += n;
  }
  return out;
}

base::Error DecryptStream(ByteView payloadKey, ByteView ciphertext, base::SecretBytes* out) {
  // Size the output once (the plaintext is never longer than the
  // ciphertext) and trim it to what was released on every way out.
  const size_t start = out->size();
  size_t written = 0;
  out->resize(start + ciphertext.size());
  auto finish = [&](base::Error err) {
    out->resize(start + written);
    return err;
  };
  size_t pos = 0;
  for (uint64_t counter = 0;; ++counter) {
    size_t left = ciphertext.size() - pos;
    if (left == 0) return finish(PayloadError("payload ends without a final chunk"));
    // A chunk shorter than full size can only be the final one.
    size_t n = left < kEncChunkSize ? left : kEncChunkSize;
    bool last = n < kEncChunkSize;
    // Only a payload that is empty as a whole may end in an empty chunk.
    if (last && counter > 0 && n == kTagSize) {
      return finish(PayloadError("final chunk is empty"));
    }
    ByteView chunk = ciphertext.sub(pos, n);
    base::Result<base::SecretBytes> plain =
        ChaCha20Poly1305Open(payloadKey, MakeNonce(counter, last), chunk, ByteView());
    if (!plain.ok() && !last) {
      // A full-length chunk may be the final one.
      last = true;
      plain = ChaCha20Poly1305Open(payloadKey, MakeNonce(counter, true), chunk, ByteView());
    }
    // A chunk shorter than the tag cannot authenticate and ends here too.
    if (!plain.ok()) {
      return finish(PayloadError("failed to decrypt and authenticate payload chunk"));
    }
    // Plaintext goes straight into the presized buffer, so chunks that authenticated stay in `out`
    // even when a later chunk fails.
    std::copy(plain->begin(), plain->end(), out->data() + start + written);
    written += plain->size();
    pos += n;
    if (last) {
      // A full-length chunk accepted as final must also end the ciphertext.
      if (pos != ciphertext.size()) {
        return finish(PayloadError("trailing data after the final chunk"));
      }
      return finish(base::Error());
    }
  }
}

}  // namespace vault::vcrypto::age
