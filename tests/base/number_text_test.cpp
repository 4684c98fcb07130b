#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace rtpsim {
namespace {

TEST(NumberText, WholeNumbersArePlainDigits) {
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
      EXPECT_EQ(v, *c.value) << "'" << c.text << "'";
    }
  }
}

TEST(NumberText, RealNumbersInARange) {
  double v = 99;
  EXPECT_TRUE(parseRealNumberIn("-0", 0, 1, v));
  EXPECT_EQ(v, 0.0);
  EXPECT_FALSE(std::signbit(v));
  EXPECT_TRUE(parseRealNumberIn("1", 0, 1, v));
  EXPECT_EQ(v, 1.0);
  for (const char* text : {"1.0000001", "-0.5", "half"}) {
    v = 99;
    EXPECT_FALSE(parseRealNumberIn(text, 0, 1, v)) << text;
    EXPECT_EQ(v, 99) << text;
  }
}

}  // namespace
}  // namespace rtpsim
