/*
 * Builds error nodes and walks their cause chains. New, Sentinel, Typed and WrapText each allocate
 * a fresh node, so an error's identity is its node pointer; is() compares pointers down the chain,
 * and a success target matches only success.
 */
#include "base/error.h"

namespace vault::base {

namespace {
// text() returns this by reference for success, so it must outlive every caller.
const std::string kEmpty;
}

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::Sentinel(std::string text) { return New(std::move(text)); }

Error Error::Wrap(const Error& cause, const std::string& prefix) {
  if (!cause) return Error();
  return WrapText(cause, prefix + ": " + cause.text());
}

Error Error::WrapText(const Error& cause, std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->cause = cause.node_;
  return Error(std::move(n));
}

const std::string& Error::text() const { return node_ ? node_->text : kEmpty; }

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

bool is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.same(target)) return true;
  }
  return false;
}

}  // namespace vault::base
