// ByteView: a read-only view of bytes that every byte container of the
// codebase converts to implicitly (Bytes, SecretBytes, std::array,
// std::string, std::string_view, string literals), so crypto functions take one parameter
// type whatever the caller holds.
#ifndef VAULT_VCRYPTO_BYTES_H_
#define VAULT_VCRYPTO_BYTES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace vault::vcrypto {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  ByteView(const base::Bytes& b) : p_(b.data()), n_(b.size()) {}         // NOLINT
  ByteView(const base::SecretBytes& b) : p_(b.data()), n_(b.size()) {}   // NOLINT
  ByteView(std::span<const uint8_t> s) : p_(s.data()), n_(s.size()) {}   // NOLINT
  template <size_t N>
  ByteView(const std::array<uint8_t, N>& a) : p_(a.data()), n_(N) {}     // NOLINT
  ByteView(std::string_view s)                                           // NOLINT
      : p_(reinterpret_cast<const uint8_t*>(s.data())), n_(s.size()) {}
  ByteView(const std::string& s)                                         // NOLINT
      : p_(reinterpret_cast<const uint8_t*>(s.data())), n_(s.size()) {}
  // A NUL-terminated string literal, without its terminator.
  ByteView(const char* s) : ByteView(std::string_view(s)) {}             // NOLINT

  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const uint8_t* begin() const { return p_; }
  const uint8_t* end() const { return p_ + n_; }
  uint8_t operator[](size_t i) const { return p_[i]; }
  ByteView sub(size_t off, size_t len) const { return ByteView(p_ + off, len); }
  ByteView sub(size_t off) const { return ByteView(p_ + off, n_ - off); }
  std::string_view str() const { return {reinterpret_cast<const char*>(p_), n_}; }
  base::Bytes bytes() const { return base::Bytes(p_, p_ + n_); }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace vault::vcrypto

#endif  // VAULT_VCRYPTO_BYTES_H_
