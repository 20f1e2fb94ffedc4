/*
 * Tests SecretBytes and the Wipe helpers. Several tests keep a pointer to storage that has been
 * released or emptied and read it afterwards, to see that the bytes were zeroed and not just
 * dropped. Other tests check the values that copies, moves, resizes, appends and comparisons
 * produce.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace vault::base {
namespace {

// Reports whether all n bytes at p are zero.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The buffer stays allocated after Zero() (only its size drops), so the
// old bytes can still be looked at.
TEST(SecretTest, ZeroWipes) {
  SecretBytes s(std::string_view("account key material"));
  const uint8_t* p = s.data();
  size_t n = s.size();
  s.Zero();
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(AllZero(p, n));
}

TEST(SecretTest, WipeStringAndBytes) {
  std::string str(64, 'k');
  const char* sp = str.data();
  // sp still points into the string's own storage, which the helper must have zeroed before
  // clearing it.
  Wipe(str);
  EXPECT_TRUE(str.empty());
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(sp), 64));

  Bytes b(40, 0xaa);
  const uint8_t* bp = b.data();
  Wipe(b);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(AllZero(bp, 40));
}

TEST(SecretTest, MoveLeavesSourceEmpty) {
  SecretBytes a(std::string_view("secret"));
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT: checking the moved-from state
  EXPECT_EQ(b.view(), "secret");

  SecretBytes c(std::string_view("old"));
  // Move assignment replaces c's old contents and empties b.
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT
  EXPECT_EQ(c.view(), "secret");
}

TEST(SecretTest, Copy) {
  SecretBytes a(std::string_view("abc"));
  SecretBytes b = a;
  SecretBytes c(std::string_view("longer old value"));
  // A copy assignment of a shorter value over a longer one must give exactly the shorter value.
  c = a;
  EXPECT_EQ(a.view(), "abc");
  EXPECT_EQ(b.view(), "abc");
  EXPECT_EQ(c.view(), "abc");
  Bytes copy = a.copy();
  EXPECT_EQ(copy, (Bytes{'a', 'b', 'c'}));
}

TEST(SecretTest, ResizeWipesCutBytes) {
  SecretBytes s(16);
  for (size_t i = 0; i < s.size(); i++) s[i] = 0xaa;
  const uint8_t* p = s.data();
  s.resize(4);
  EXPECT_EQ(s.size(), 4u);
  // Bytes below the cut keep their values.
  EXPECT_EQ(s[3], 0xaa);
  EXPECT_TRUE(AllZero(p + 4, 12));

  // 100 exceeds the current capacity, so this takes the fresh-allocation path in resize.
  s.resize(100);  // grows; new bytes are zero, old ones kept
  ASSERT_EQ(s.size(), 100u);
  EXPECT_EQ(s[0], 0xaa);
  EXPECT_EQ(s[3], 0xaa);
  EXPECT_TRUE(AllZero(s.data() + 4, 96));
}

TEST(SecretTest, Append) {
  SecretBytes s(std::string_view("ab"));
  const uint8_t more[] = {'c', 'd', 'e'};
  s.append(more, sizeof more);
  EXPECT_EQ(s.view(), "abcde");
  // An empty append with a null pointer must leave the contents unchanged.
  s.append(nullptr, 0);
  EXPECT_EQ(s.view(), "abcde");
}

TEST(SecretTest, AdoptWipesSource) {
  Bytes b = {1, 2, 3, 4};
  const uint8_t* p = b.data();
  SecretBytes s = SecretBytes::Adopt(std::move(b));
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[3], 4);
  // Adopt both empties the source and zeroes its old storage.
  EXPECT_TRUE(b.empty());  // NOLINT
  EXPECT_TRUE(AllZero(p, 4));
}

TEST(SecretTest, Equality) {
  EXPECT_TRUE(SecretBytes() == SecretBytes());
  EXPECT_TRUE(SecretBytes(std::string_view("abc")) == SecretBytes(std::string_view("abc")));
  EXPECT_FALSE(SecretBytes(std::string_view("abc")) == SecretBytes(std::string_view("abd")));
  EXPECT_FALSE(SecretBytes(std::string_view("abc")) == SecretBytes(std::string_view("ab")));
  EXPECT_FALSE(SecretBytes(std::string_view("")) == SecretBytes(std::string_view("a")));
  const uint8_t raw[] = {0, 0};
  // A buffer built from raw zero bytes equals the zero-filled one of the same size.
  EXPECT_TRUE(SecretBytes(raw, 2) == SecretBytes(2));
}

}  // namespace
}  // namespace vault::base
