/*
 * Implements memory wiping and the SecretBytes operations that copy, move, shrink or grow the
 * buffer. Every wipe goes through WipeMemory and so through sodium_memzero. SecretBytes zeroes the
 * storage it is about to drop before replacing, shrinking or reallocating buf_.
 */
#include "base/secret.h"

#include <sodium.h>

namespace vault::base {

void WipeMemory(void* p, size_t n) {
  // Skips null pointers and empty ranges, so a default-constructed buffer can be wiped.
  if (p != nullptr && n > 0) sodium_memzero(p, n);
}

void Wipe(std::string& s) {
  WipeMemory(s.data(), s.size());
  s.clear();
}

void Wipe(Bytes& b) {
  WipeMemory(b.data(), b.size());
  b.clear();
}

SecretBytes SecretBytes::Adopt(Bytes&& b) {
  SecretBytes s;
  // Copies into a fresh buffer, then zeroes and empties the caller's vector, so the bytes remain
  // only in s.
  s.buf_ = Bytes(b.begin(), b.end());
  Wipe(b);
  return s;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
  if (this != &o) {
    // The old contents are zeroed before the vector is overwritten.
    Zero();
    buf_ = o.buf_;
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& o) noexcept : buf_(std::move(o.buf_)) {
  // Clearing gives the moved-from object a defined empty state.
  o.buf_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    Zero();
    buf_ = std::move(o.buf_);
    o.buf_.clear();
  }
  return *this;
}

void SecretBytes::Zero() { Wipe(buf_); }

void SecretBytes::resize(size_t n) {
  if (n < buf_.size()) {
    // For example, shrinking from 16 to 4 zeroes the 12 bytes that are cut off before the size
    // drops.
    WipeMemory(buf_.data() + n, buf_.size() - n);
    buf_.resize(n);
    return;
  }
  if (n > buf_.capacity()) {
    // Grow into a fresh allocation so no copy is left behind unwiped.
    Bytes next;
    next.reserve(n);
    next.assign(buf_.begin(), buf_.end());
    Wipe(buf_);
    buf_ = std::move(next);
  }
  // Growth that fits in the current capacity only zero-fills the new tail.
  buf_.resize(n, 0);
}

void SecretBytes::append(const uint8_t* p, size_t n) {
  size_t old = buf_.size();
  // Resizing first lets growth beyond capacity take the copy-and-wipe path.
  resize(old + n);
  for (size_t i = 0; i < n; ++i) buf_[old + i] = p[i];
}

bool SecretBytes::operator==(const SecretBytes& o) const {
  if (buf_.size() != o.buf_.size()) return false;
  // Sizes are compared with ordinary code; only the contents are compared in constant time, and
  // empty buffers skip the call.
  if (buf_.empty()) return true;
  return sodium_memcmp(buf_.data(), o.buf_.data(), buf_.size()) == 0;
}

}  // namespace vault::base
