// SecretBytes: a byte buffer for key material that overwrites itself with
// zeros when it is destroyed, moved from, resized or explicitly zeroed.
#ifndef VAULT_BASE_SECRET_H_
#define VAULT_BASE_SECRET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vault::base {

using Bytes = std::vector<uint8_t>;

// Overwrites `n` bytes at `p` with zeros in a way the compiler keeps.
void WipeMemory(void* p, size_t n);
// Zeroes a std::string or Bytes in place and empties it.
void Wipe(std::string& s);
void Wipe(Bytes& b);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : buf_(n, 0) {}
  SecretBytes(const uint8_t* p, size_t n) : buf_(p, p + n) {}
  explicit SecretBytes(std::string_view s)
      : buf_(reinterpret_cast<const uint8_t*>(s.data()),
             reinterpret_cast<const uint8_t*>(s.data()) + s.size()) {}
  // Takes over `b`, wiping the source.
  static SecretBytes Adopt(Bytes&& b);

  SecretBytes(const SecretBytes& o) : buf_(o.buf_) {}
  SecretBytes& operator=(const SecretBytes& o);
  SecretBytes(SecretBytes&& o) noexcept;
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { Zero(); }

  // Overwrites the contents with zeros and empties the buffer.
  void Zero();
  // Resizes; bytes cut off are wiped first.
  void resize(size_t n);
  void append(const uint8_t* p, size_t n);

  uint8_t* data() { return buf_.data(); }
  const uint8_t* data() const { return buf_.data(); }
  size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  uint8_t& operator[](size_t i) { return buf_[i]; }
  const uint8_t& operator[](size_t i) const { return buf_[i]; }
  const uint8_t* begin() const { return buf_.data(); }
  const uint8_t* end() const { return buf_.data() + buf_.size(); }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(buf_.data()), buf_.size()};
  }
  // A non-secret copy; the caller takes responsibility for wiping it.
  Bytes copy() const { return buf_; }

  // Constant-time comparison.
  bool operator==(const SecretBytes& o) const;

 private:
  Bytes buf_;
};

}  // namespace vault::base

#endif  // VAULT_BASE_SECRET_H_
