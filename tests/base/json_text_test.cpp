// JSON numbers: the shortest form that reads back as the same double.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rtpsim {
namespace {

TEST(JsonText, WritesTheShortestNumberThatReadsBack) {
  EXPECT_EQ(jsonNumber(0.05), "0.05");
  EXPECT_EQ(jsonNumber(1), "1");
  EXPECT_EQ(jsonNumber(132), "132");
  EXPECT_EQ(jsonNumber(1e-05), "1e-05");
  EXPECT_EQ(jsonNumber(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(jsonNumber(-2.5), "-2.5");
  EXPECT_EQ(jsonOptional(std::optional<double>{}), "null");
  EXPECT_EQ(jsonOptional(std::optional<double>{0.25}), "0.25");
  EXPECT_EQ(jsonOptional(std::optional<std::int64_t>{-20}), "-20");
  EXPECT_EQ(jsonOptional(std::optional<std::uint64_t>{18446744073709551615u}),
            "18446744073709551615");
}

}  // namespace
}  // namespace rtpsim
