// ceil20 and the playout rule's terms.
#include "playout/playout_rule.h"

#include <gtest/gtest.h>

namespace rtpsim::playout {
namespace {

TEST(PlayoutRule, RoundsUpToWholeFrames) {
  struct Row {
    double x;
    std::int64_t delay;
  };
  // Negative values give 0. An excess of 1e-10 over a multiple of 20 is taken as rounding error,
  // while 1e-6 already costs another frame. The last result is above the largest signed 32-bit
  // number, so the delay has to be 64 bits wide.
  const Row rows[] = {{0, 0},
                      {-35, 0},
                      {0.5, 20},
                      {20, 20},
                      {20.0000000001, 20},
                      {20.000001, 40},
                      {39.999, 40},
                      {0.1 + 0.2 + 59.7, 60},
                      {1e-10, 0},
                      {2147483647.0, 2147483660}};
  for (const Row& row : rows) {
    EXPECT_EQ(ceil20(row.x), row.delay) << row.x;
  }
}

TEST(PlayoutRule, TakesTheLargestTerm) {
  AlgorithmChoice spike;
  AlgorithmChoice fixed;
  ASSERT_TRUE(parseAlgorithm("fixed:55", fixed));
  // The largest term is found first and then rounded up: 41, 30 and 101 give 101, then 120. Absent
  // terms do not count.
  EXPECT_EQ(decidePlayoutDelay(spike, 41, std::nullopt, std::nullopt), 60);
  EXPECT_EQ(decidePlayoutDelay(spike, 41, 70, std::nullopt), 80);
  EXPECT_EQ(decidePlayoutDelay(spike, 41, 30, 101), 120);
  EXPECT_EQ(decidePlayoutDelay(spike, -5, -10, -200), 0);
  // fixed:D: as it is, neither rounded nor held up by the silence.
  EXPECT_EQ(decidePlayoutDelay(fixed, 400, 300, 500), 55);
}

}  // namespace
}  // namespace rtpsim::playout
