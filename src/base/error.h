// Error values: a message, an optional identity, an optional cause.
//
// An Error is a cheap, immutable, shared value. A default-constructed Error
// means success; `if (err)` is true when something failed. Errors are made
// with New, wrapped with Wrap (the text becomes "prefix: cause"), and carry
// an identity when they are sentinels (Sentinel) or typed details (Typed).
// Callers test with is(err, ErrX) and find<T>(err), which look through the
// whole chain of causes.
#ifndef VAULT_BASE_ERROR_H_
#define VAULT_BASE_ERROR_H_

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vault::base {

class Error {
 public:
  Error() = default;  // success

  // A plain error with a fixed text.
  static Error New(std::string text);
  // A sentinel: an error whose identity is itself. Declare once, compare
  // with is(). Keep sentinels at namespace scope as `inline const Error`.
  static Error Sentinel(std::string text);
  // A typed error: `detail` can be recovered with find<T>().
  template <class T>
  static Error Typed(T detail, std::string text) {
    auto n = std::make_shared<Node>();
    n->text = std::move(text);
    n->detail = std::move(detail);
    return Error(std::move(n));
  }
  // Wraps `cause` so that the text reads "prefix: <cause text>".
  // Wrapping a success returns success.
  static Error Wrap(const Error& cause, const std::string& prefix);
  // Wraps `cause` with a text of the caller's choosing (the caller has
  // already embedded the cause's text where it wants it).
  static Error WrapText(const Error& cause, std::string text);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text of the error ("%v"). Empty for success.
  const std::string& text() const;
  // The wrapped cause, or success when there is none.
  Error cause() const;

  // True when this very error (not its chain) is `target`.
  bool same(const Error& target) const { return node_ == target.node_; }

  template <class T>
  const T* detail() const {
    if (!node_ || !node_->detail.has_value()) return nullptr;
    return std::any_cast<T>(&node_->detail);
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::any detail;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// True when err or any error in its chain of causes is target.
bool is(const Error& err, const Error& target);

// The first detail of type T in err's chain, or nullptr. The detail lives
// as long as some Error that shares the chain: keep `err` (or the Result
// holding it) alive while the pointer is used.
template <class T>
const T* find(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (const T* d = e.detail<T>()) return d;
  }
  return nullptr;
}

// Result<T>: a value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; success when a value is held.
  Error err() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vault::base

#endif  // VAULT_BASE_ERROR_H_
