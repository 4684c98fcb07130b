/*
 * Checks the parsers that turn text into whole, signed and real numbers, SSRCs and rates. Each
 * test walks a table in which an empty value means that the text must be refused. The parsers
 * share strict habits: the whole text must be a number, with no spaces, no leading plus and
 * nothing left over, and a value that does not fit is refused, not clamped.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace rtpsim {
namespace {

TEST(NumberText, WholeNumbersArePlainDigits) {
  // The two long rows sit on either side of the limit: 2^64 - 1 is the largest value that fits,
  // and one more must not wrap round to 0.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    std::uint64_t v = 99;
    EXPECT_EQ(parseWholeNumber(c.text, v), c.value.has_value()) << "'" << c.text << "'";
    if (c.value) {
      EXPECT_EQ(v, *c.value) << "'" << c.text << "'";
    }
  }
}

// The lowest value, -2^63, has no positive counterpart in 64 bits, so it cannot be read as a
// positive int64 and then negated.
TEST(NumberText, SignedNumbersMayStartWithAMinus) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"-0", 0},
      {"-12", -12},
      {"12", 12},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"--1", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"- 5", std::nullopt},
  };
  for (const Case& c : cases) {
    std::int64_t v = 99;
    EXPECT_EQ(parseSignedNumber(c.text, v), c.value.has_value()) << "'" << c.text << "'";
    if (c.value) {
      EXPECT_EQ(v, *c.value) << "'" << c.text << "'";
    }
  }
}

TEST(NumberText, RealNumbersAreDecimal) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0", 0},
      {"0.25", 0.25},
      {".5", 0.5},
      {"5.", 5},
      {"-1.5", -1.5},
      {"1e2", 100},
      {"1E-2", 0.01},
      {"2.5e+1", 25},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+1", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1e999", std::nullopt},
      {" 1", std::nullopt},
      {"1,5", std::nullopt},
      {"5%", std::nullopt},
  };
  for (const Case& c : cases) {
    double v = 99;
    EXPECT_EQ(parseRealNumber(c.text, v), c.value.has_value()) << "'" << c.text << "'";
    if (c.value) {
      // Exact comparison is right here, because the text and the literal must both give the
      // nearest double, as 1E-2 and 0.01 do.
      EXPECT_EQ(v, *c.value) << "'" << c.text << "'";
    }
  }
}

TEST(NumberText, RealNumbersInARange) {
  double v = 99;
  EXPECT_TRUE(parseRealNumberIn("-0", 0, 1, v));
  EXPECT_EQ(v, 0.0);
  // -0.0 equals 0.0, so the comparison above cannot see the sign; only signbit shows that "-0"
  // came out as plain zero.
  EXPECT_FALSE(std::signbit(v));
  EXPECT_TRUE(parseRealNumberIn("1", 0, 1, v));
  EXPECT_EQ(v, 1.0);
  for (const char* text : {"1.0000001", "-0.5", "half"}) {
    // Set again for each text, so the last check shows that a refusal leaves the variable alone.
    v = 99;
    EXPECT_FALSE(parseRealNumberIn(text, 0, 1, v)) << text;
    EXPECT_EQ(v, 99) << text;
  }
}

TEST(NumberText, SsrcInDecimalOrHex) {
  // Only the 0x or 0X prefix selects hex. Both notations end at 2^32 - 1, so 4294967296 and
  // 0x100000000 are refused alike.
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"0xFFFFFFFF", 4294967295u},
      {"0x1a2B3c4D", 0x1A2B3C4Du},
      {"0X00000001", 1u},
      {"0x0", 0u},
      {"0010", 10u},  // decimal, leading zeros as everywhere
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"0x", std::nullopt},
      {"0x-1", std::nullopt},
      {"0x+1", std::nullopt},
      {"0xg", std::nullopt},
      {"x10", std::nullopt},
      {"-1", std::nullopt},
      {" 0x1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::uint32_t v = 99;
    EXPECT_EQ(parseSsrc(c.text, v), c.value.has_value()) << "'" << c.text << "'";
    // One check for both outcomes: the parsed value, or the untouched 99 after a refusal.
    EXPECT_EQ(v, c.value.value_or(99)) << "'" << c.text << "'";
  }
}

TEST(NumberText, RateAsFractionOrPercentage) {
  // The range is applied after the percent sign: 1e1% is 10 / 100 = 0.1, while 101% would be 1.01
  // and is refused just like 1.5.
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0", 0.0},
      {"1", 1.0},
      {"0.05", 0.05},
      {"5%", 0.05},
      {"100%", 1.0},
      {"0%", 0.0},
      {".5%", 0.005},
      {"1e1%", 0.1},
      {"-0%", 0.0},
      {"101%", std::nullopt},
      {"1.5", std::nullopt},
      {"-1%", std::nullopt},
      {"%", std::nullopt},
      {"5 %", std::nullopt},
      {"5%%", std::nullopt},
      {"nan%", std::nullopt},
  };
  for (const Case& c : cases) {
    double v = 99;
    EXPECT_EQ(parseRate(c.text, v), c.value.has_value()) << "'" << c.text << "'";
    // Allows a few units in the last place, since dividing by 100 may round differently from the
    // literal.
    EXPECT_DOUBLE_EQ(v, c.value.value_or(99)) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace rtpsim
