/*
 * Tests Error and Result: how success behaves, identity by node rather than text, the text and
 * chain built by Wrap and WrapText, recovery of typed details through wraps, and Result holding
 * either a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vault::base {
namespace {

const Error ErrTest = Error::Sentinel("test sentinel");
// Equal text but a separate node, so is() must not match one for the other.
const Error ErrOther = Error::Sentinel("test sentinel");  // same text, other identity

struct StatusDetail {
  int status;
};

TEST(ErrorTest, Success) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.text(), "");
  EXPECT_FALSE(ok.cause());
  EXPECT_FALSE(Error::Wrap(ok, "prefix"));
  EXPECT_TRUE(is(ok, Error()));
  EXPECT_FALSE(is(ok, ErrTest));
}

TEST(ErrorTest, New) {
  Error e = Error::New("boom");
  EXPECT_TRUE(e);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.text(), "boom");
  EXPECT_FALSE(is(e, Error()));
  // Two errors with the same text are different errors.
  EXPECT_FALSE(is(e, Error::New("boom")));
  EXPECT_TRUE(is(e, e));
}

TEST(ErrorTest, WrapChain) {
  Error e = Error::Wrap(Error::Wrap(ErrTest, "pins: write"), "unlock");
  EXPECT_EQ(e.text(), "unlock: pins: write: test sentinel");
  EXPECT_TRUE(is(e, ErrTest));
  EXPECT_FALSE(is(e, ErrOther));
  // Each Wrap is a new node; the sentinel sits two causes down.
  EXPECT_FALSE(e.same(ErrTest));
  EXPECT_TRUE(e.cause().cause().same(ErrTest));

  Error t = Error::WrapText(e, "could not claim \"x\": " + e.text());
  EXPECT_EQ(t.text(), "could not claim \"x\": unlock: pins: write: test sentinel");
  EXPECT_TRUE(is(t, ErrTest));
  // WrapText links e's node as the cause, so e itself is in t's chain.
  EXPECT_TRUE(is(t, e));
}

TEST(ErrorTest, TypedFoundThroughWraps) {
  Error inner = Error::Typed(StatusDetail{404}, "not found");
  Error e = Error::Wrap(Error::Wrap(inner, "api: read GET /x"), "item show");
  EXPECT_EQ(e.text(), "item show: api: read GET /x: not found");
  const StatusDetail* d = find<StatusDetail>(e);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->status, 404);
  EXPECT_EQ(find<int>(e), nullptr);
  EXPECT_EQ(find<StatusDetail>(Error()), nullptr);
  // detail() looks at one node only; the typed node is two causes below e.
  EXPECT_EQ(e.detail<StatusDetail>(), nullptr);  // only the chain holds it

  // The outermost detail wins.
  Error outer = Error::WrapText(e, "again");
  Error both = Error::Wrap(Error::Typed(StatusDetail{500}, "server"), "x");
  // find returns the first match from the outside, here the 404 node inside e.
  EXPECT_EQ(find<StatusDetail>(outer)->status, 404);
  EXPECT_EQ(find<StatusDetail>(both)->status, 500);
}

TEST(ErrorTest, Result) {
  Result<int> v = 7;
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(*v, 7);
  EXPECT_FALSE(v.err());

  Result<int> e = Error::Wrap(ErrTest, "x");
  EXPECT_FALSE(e.ok());
  EXPECT_TRUE(is(e.err(), ErrTest));

  Result<std::string> s = std::string("abc");
  EXPECT_EQ(s->size(), 3u);
  // The rvalue value() moves the string out of the variant.
  std::string moved = std::move(s).value();
  EXPECT_EQ(moved, "abc");
}

}  // namespace
}  // namespace vault::base
