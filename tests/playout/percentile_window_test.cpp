// The window's percentile against sorting the last W values afresh.
#include "playout/percentile_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

namespace rtpsim::playout {
namespace {

report::LateLossTarget percent(const std::string& text) {
  std::vector<report::LateLossTarget> parsed;
  EXPECT_TRUE(report::parseLateLossTargets(text, parsed)) << text;
  return parsed.at(0);
}

// Q = 99 of N = 100 is rank 99 exactly (99 * 100 / 100), which a binary
// 0.99 would round up to 100.
TEST(PercentileWindow, TakesTheRankExactly) {
  PercentileWindow window(percent("99"), 100);
  for (std::int32_t v = 1; v <= 100; ++v) {
    window.add(v);
  }
  EXPECT_EQ(window.value(), 99);
  PercentileWindow tiny(percent("0.000000000000001"), 3);
  tiny.add(9);
  tiny.add(4);
  EXPECT_EQ(tiny.value(), 4);  // rank 1 at the least
}

TEST(PercentileWindow, MatchesSortingTheWindow) {
  struct Row {
    const char* q;
    std::uint32_t w;
    std::uint32_t spread;  // values from lowest to lowest + spread - 1: few distinct ones repeat
    std::int64_t lowest = -20;
  };
  // The last rows reach beyond the delays of up to 16 s, which are counted
  // in place, on both sides, and mix both kinds.
  const Row rows[] = {{"99", 300, 400},
                      {"50", 7, 5},
                      {"0", 10, 100},
                      {"100", 10, 100},
                      {"12.5", 1, 9},
                      {"95.5", 64, 3},
                      {"99", 300, 40000},
                      {"50", 101, 100000, -50000},
                      {"25", 33, 4000000000u, -2000000000},
                      {"75", 50, 130, 16260}};
  for (const Row& row : rows) {
    std::mt19937 random(row.w);
    PercentileWindow window(percent(row.q), row.w);
    const report::LateLossTarget q = percent(row.q);
    std::deque<std::int32_t> held;
    for (int k = 0; k < 2000; ++k) {
      const auto v =
          static_cast<std::int32_t>(row.lowest + static_cast<std::int64_t>(random() % row.spread));
      window.add(v);
      held.push_back(v);
      if (held.size() > row.w) {
        held.pop_front();
      }
      std::vector<std::int32_t> sorted(held.begin(), held.end());
      std::sort(sorted.begin(), sorted.end());
      // ceil(Q N / 100) with Q = digits / 10^decimals.
      unsigned __int128 scale = 100;
      for (std::uint32_t d = 0; d < q.decimals; ++d) {
        scale *= 10;
      }
      const unsigned __int128 product = static_cast<unsigned __int128>(q.digits) * sorted.size();
      const auto rank = std::clamp<std::size_t>(
          static_cast<std::size_t>((product + scale - 1) / scale), 1, sorted.size());
      ASSERT_EQ(window.value(), sorted[rank - 1]) << row.q << "," << row.w << " at " << k;
    }
  }
}

}  // namespace
}  // namespace rtpsim::playout
