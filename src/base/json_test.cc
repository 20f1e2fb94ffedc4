/*
 * Exercises the JSON helpers: parsing and its error texts, lenient member lookup, the typed
 * readers and the encoders. Each test builds its input with the Parse helper, which records a
 * failed parse as a test failure rather than aborting. Cases check, in particular, that errors
 * never echo the input, that an exact key wins over a case-folded match, that readers leave their
 * output unchanged on absence or error, and that member order and invalid UTF-8 are handled as
 * each encoder promises.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace vault::base {
namespace {

// On a failed parse it returns a null Json after recording the failure, so later expectations
// still run.
Json Parse(std::string_view text) {
  auto r = ParseJson(text);
  EXPECT_TRUE(r.ok()) << r.err().text();
  return r.ok() ? *r : Json();
}

TEST(JsonTest, Parse) {
  Json j = Parse(R"({"a": [1, "two", null, true], "b": {"c": -1.5}})");
  EXPECT_EQ(j["a"][1], "two");
  EXPECT_EQ(j["b"]["c"], -1.5);
  EXPECT_EQ(Parse(" 42 "), 42);
}

TEST(JsonTest, ParseErrorsDoNotRepeatInput) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Each expected text carries only a 0-based byte offset and no part of the input; for example
  // "[1,]" stops at the ']' at index 3.
  const Case cases[] = {
      {"", "invalid JSON at offset 0"},
      {R"({"secret": "hunter2")", "invalid JSON at offset 20"},
      {R"({"secret": hunter2})", "invalid JSON at offset 11"},
      {R"({"a": 1} "hunter2")", "invalid JSON at offset 17"},  // end of the extra token
      {"{\"secret\": \"hunter2\xff\"}", "invalid JSON at offset 19"},
      {"[1,]", "invalid JSON at offset 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseJson(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().text(), c.want);
  }
  // Errors the library reports other than as parse errors.
  auto r = ParseJson("1e400");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().text().find("1e400"), std::string::npos);
}

TEST(JsonTest, Member) {
  // Holds two keys that differ only by case, plus one with non-ASCII letters, to separate the
  // exact and folded lookups.
  Json j = Parse(R"({"Name": 1, "name": 2, "URL": 3, "\u00c9t\u00e9": 4})");
  EXPECT_EQ(*Member(j, "name"), 2);  // exact match first
  EXPECT_EQ(*Member(j, "Name"), 1);
  EXPECT_EQ(*Member(j, "NAME"), 1);  // then the first without regard to case
  EXPECT_EQ(*Member(j, "url"), 3);
  EXPECT_EQ(*Member(j, "\u00c9t\u00e9"), 4);
  EXPECT_EQ(Member(j, "\u00e9t\u00e9"), nullptr);  // ASCII letters only
  EXPECT_EQ(Member(j, "nam"), nullptr);
  // Arrays and strings are not objects, so lookup gives nullptr whatever the key.
  EXPECT_EQ(Member(Parse("[1]"), "0"), nullptr);
  EXPECT_EQ(Member(Parse("\"name\""), "name"), nullptr);
}

TEST(JsonTest, ReadString) {
  Json j = Parse(R"({"id": "itm_1", "n": 5, "nothing": null})");
  std::string s = "keep";
  EXPECT_FALSE(ReadString(j, "missing", &s));
  EXPECT_EQ(s, "keep");
  // A null member counts as missing and leaves s unchanged.
  EXPECT_FALSE(ReadString(j, "nothing", &s));
  EXPECT_EQ(s, "keep");
  // "ID" finds "id" through the case-insensitive fallback.
  EXPECT_FALSE(ReadString(j, "ID", &s));
  EXPECT_EQ(s, "itm_1");

  Error err = ReadString(j, "n", &s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "json: member \"n\" is number, not a string");
  EXPECT_EQ(s, "itm_1");
}

TEST(JsonTest, ReadInt) {
  Json j = Parse(R"({"a": 5, "b": -7, "max": 9223372036854775807, "min": -9223372036854775808,
                     "big": 9223372036854775808, "f": 1.0, "e": 1e3, "s": "5", "t": true})");
  int64_t v = 99;
  EXPECT_FALSE(ReadInt(j, "missing", &v));
  EXPECT_EQ(v, 99);
  EXPECT_FALSE(ReadInt(j, "a", &v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(ReadInt(j, "b", &v));
  EXPECT_EQ(v, -7);
  EXPECT_FALSE(ReadInt(j, "max", &v));
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_FALSE(ReadInt(j, "min", &v));
  EXPECT_EQ(v, INT64_MIN);
  for (const char* key : {"big", "f", "e", "s", "t"}) {
    SCOPED_TRACE(key);
    v = 99;
    Error err = ReadInt(j, key, &v);
    ASSERT_TRUE(err);
    // Each error must name the key in double quotes, as Quote writes it.
    EXPECT_NE(err.text().find(std::string("\"") + key + "\""), std::string::npos) << err.text();
    EXPECT_EQ(v, 99);
  }
}

TEST(JsonTest, ReadBool) {
  Json j = Parse(R"({"yes": true, "no": false, "one": 1})");
  bool b = true;
  EXPECT_FALSE(ReadBool(j, "missing", &b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(ReadBool(j, "No", &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ReadBool(j, "yes", &b));
  EXPECT_TRUE(b);
  Error err = ReadBool(j, "one", &b);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "json: member \"one\" is number, not a boolean");
}

TEST(JsonTest, ReadRaw) {
  Json j = Parse(R"({"payload": {"x": [1, 2]}})");
  Json out = 5;
  // Lookup ignores case, and the found object replaces the earlier value 5.
  ReadRaw(j, "PAYLOAD", &out);
  EXPECT_EQ(out, Parse(R"({"x": [1, 2]})"));
  // An absent member overwrites out with null; it does not leave out unchanged.
  ReadRaw(j, "missing", &out);
  EXPECT_TRUE(out.is_null());
}

TEST(JsonTest, EncodeOrdered) {
  OrderedJson j;
  // Keys go in as z, a, m, l, s and must come out in that order; the empty object and array print
  // as {} and [] even when indented.
  j["z"] = 1;
  j["a"] = {1, 2};
  j["m"] = OrderedJson::object();
  j["l"] = OrderedJson::array();
  // The non-ASCII letter stays raw, while the quotes and the newline are escaped.
  j["s"] = "caf\u00e9 \"q\"\n";
  EXPECT_EQ(Compact(j), R"({"z":1,"a":[1,2],"m":{},"l":[],"s":"caf)"
                        "\u00e9"
                        R"( \"q\"\n"})");
  EXPECT_EQ(Indented(j),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"m\": {},\n"
            "  \"l\": [],\n"
            "  \"s\": \"caf\u00e9 \\\"q\\\"\\n\"\n"
            "}");
}

TEST(JsonTest, EncodeSorted) {
  // A plain Json prints keys sorted, whatever order the text had.
  Json j = Parse(R"({"b": true, "a": null})");
  EXPECT_EQ(Compact(j), R"({"a":null,"b":true})");
  EXPECT_EQ(Indented(j), "{\n  \"a\": null,\n  \"b\": true\n}");
}

TEST(JsonTest, EncodeReplacesInvalidUTF8) {
  // The literal is split in two because "\xffb" would be read as one hex escape that swallows the
  // b.
  Json j = {{"k", "a\xff" "b"}};
  EXPECT_EQ(Compact(j), "{\"k\":\"a\uFFFDb\"}");
  // A lone lead byte with no continuation byte is also replaced.
  OrderedJson o = {{"k", "\xc3"}};
  EXPECT_EQ(Indented(o), "{\n  \"k\": \"\uFFFD\"\n}");
}

}  // namespace
}  // namespace vault::base
