/*
 * Checks the text form of a 16-byte Secret Key. FormatSecretKey turns the bytes into 32 characters
 * of base32 in dash-separated groups of four. ParseSecretKey reverses this: it accepts the usual
 * ways people retype a key and refuses everything else. A refusal gives either the fixed prefix in
 * notAKey followed by a detail, or an exact message naming the decoded byte count. A round trip
 * over random keys ties the two functions together.
 */
#include "account/secret_key.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vault::account {
namespace {

using base::SecretBytes;

// Bytes 0..15 in order give a key whose expected text is known. Every accepted spelling in the
// parse test must decode back to it.
SecretBytes Counting() {
  SecretBytes k(16);
  for (size_t i = 0; i < 16; i++) k[i] = static_cast<uint8_t>(i);
  return k;
}

std::string Text(const SecretBytes& b) { return std::string(b.view()); }

TEST(FormatSecretKey, Shape) {
  struct Case {
    const char* name;
    SecretBytes key;
    std::string want;
  };
  const Case cases[] = {
      {"zeros", SecretBytes(16), "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA"},
      {"counting", Counting(), "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4"},
      {"ones", SecretBytes(std::string(16, '\xff')), "7777-7777-7777-7777-7777-7777-74"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 26 base32 characters (26 × 5 = 130 bits, enough for 128) plus six dashes make 32 characters,
    // whatever the key bytes are.
    std::string got = Text(FormatSecretKey(c.key));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.size(), 32u);
  }
}

// Case, dashes, spaces, tabs, line breaks and leading or trailing separators are all ignored. Each
// spelling must still give exactly the Counting() key.
TEST(ParseSecretKey, AcceptsWhatPeopleType) {
  const std::string inputs[] = {
      "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4",
      "aaaq-eaye-auda-ocaj-bifq-ydio-b4",
      "AAAQEAYEAUDAOCAJBIFQYDIOB4",
      "AAAQ EAYE AUDA OCAJ BIFQ YDIO B4",
      "AAAQ\tEAYE\tAUDA\tOCAJ\tBIFQ\tYDIO\tB4",
      "AAAQ-EAYE-AUDA\nOCAJ-BIFQ-YDIO-B4\n",
      "AAAQ-EAYE-AUDA\r\nOCAJ-BIFQ-YDIO-B4\r\n",
      "  aAaQ--EaYe - AUDA-OCAJ-BIFQ-YDIO-b4  ",
      "-AAAQEAYEAUDAOCAJBIFQYDIOB4-",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    auto got = ParseSecretKey(in);
    ASSERT_TRUE(got.ok()) << got.err().text();
    EXPECT_TRUE(*got == Counting());
  }
}

TEST(ParseSecretKey, RefusesOtherText) {
  const std::string notAKey = "account: that does not look like a Secret Key: ";
  struct Case {
    const char* name;
    std::string text;
    // A want ending in ": " is matched only as a prefix, and the error must carry more text after
    // it.
    std::string want;  // exact text, or a prefix ending in ": "
  };
  // The first group covers characters outside the accepted set, character counts no whole number
  // of bytes can give, and a last character whose two unused low bits are not zero. These are the
  // 130 − 128 spare bits, so "B5" differs from "B4" only there. The last group decodes cleanly to
  // the wrong size and gets an exact message: 32 characters give 20 bytes, 24 give 15, and no
  // characters give 0.
  const Case cases[] = {
      {"padding", "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4======", notAKey},
      {"one pad", "AAAQEAYEAUDAOCAJBIFQYDIOB4=", notAKey},
      {"digit one", "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B1", notAKey},
      {"digit zero", "0AAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4", notAKey},
      {"digit eight", "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B8", notAKey},
      {"underscore", "AAAQ_EAYE_AUDA_OCAJ_BIFQ_YDIO_B4", notAKey},
      {"dot", "AAAQ.EAYE-AUDA-OCAJ-BIFQ-YDIO-B4", notAKey},
      {"vertical tab", "AAAQ\vEAYE-AUDA-OCAJ-BIFQ-YDIO-B4", notAKey},
      {"no-break space", "AAAQ\xc2\xa0" "EAYE-AUDA-OCAJ-BIFQ-YDIO-B4", notAKey},
      {"long s", "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4\xc5\xbf", notAKey},
      {"nul", std::string("AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4\0", 33), notAKey},
      {"impossible length 25", "AAAQEAYEAUDAOCAJBIFQYDIOB", notAKey},
      {"impossible length 27", "AAAQEAYEAUDAOCAJBIFQYDIOB4A", notAKey},
      {"set padding bits", "AAAQEAYEAUDAOCAJBIFQYDIOB5", notAKey},
      {"20 bytes", "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT",
       "account: a Secret Key is 16 bytes, this decodes to 20"},
      {"15 bytes", "AAAQEAYEAUDAOCAJBIFQYDIO",
       "account: a Secret Key is 16 bytes, this decodes to 15"},
      {"empty", "", "account: a Secret Key is 16 bytes, this decodes to 0"},
      {"only separators", " -\t-\n ", "account: a Secret Key is 16 bytes, this decodes to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSecretKey(c.text);
    ASSERT_FALSE(got.ok());
    const std::string& text = got.err().text();
    if (c.want.ends_with(": ")) {
      EXPECT_EQ(text.substr(0, c.want.size()), c.want) << text;
      EXPECT_GT(text.size(), c.want.size());
    } else {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST(ParseSecretKey, RoundTripsRandomKeys) {
  // A fixed seed makes each failure reproducible. Each rng() draw is cut to its low byte.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) {
    SecretBytes key(16);
    for (size_t j = 0; j < 16; j++) key[j] = static_cast<uint8_t>(rng());
    SecretBytes text = FormatSecretKey(key);
    auto back = ParseSecretKey(text.view());
    ASSERT_TRUE(back.ok()) << back.err().text();
    EXPECT_TRUE(*back == key);
  }
}

}  // namespace
}  // namespace vault::account
