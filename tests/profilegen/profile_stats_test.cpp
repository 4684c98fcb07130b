/*
 * Feeds entry lists one entry at a time into a running ProfileStats and compares the whole
 * formatted summary, so wording, rounding and plural forms are checked along with the numbers. The
 * order of entries matters, since a loss burst is a run of neighbouring -1 entries. The clipping
 * message is tested apart: it needs no profile, just two counts.
 */
#include "profilegen/profile_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

std::string summaryOf(const std::vector<std::int32_t>& entries) {
  ProfileStats stats;
  for (std::int32_t e : entries) {
    addProfileEntry(stats, e);
  }
  return formatProfileStats(stats);
}

// Worked by hand: losses in runs of 2, 1 and 3 at both ends; delays
// 10, 20, 20, 40 (ranks ceil(0.5 x 4) = 2 and ceil(0.99 x 4) = 4).
TEST(ProfileStats, SummaryOfASmallProfile) {
  // The mean delay leaves the losses out: 90 / 4 = 22.50, not 90 / 10.
  EXPECT_EQ(summaryOf({-1, -1, 20, 10, -1, 40, 20, -1, -1, -1}),
            "entries:     10\n"
            "loss rate:   60.00 % (6 entries)\n"
            "mean burst:  2.00 packets (3 bursts)\n"
            "delay:       mean 22.50, p50 20, p99 40, max 40\n");
  EXPECT_EQ(summaryOf({7}),
            "entries:     1\n"
            "loss rate:   0.00 % (0 entries)\n"
            "mean burst:  none\n"
            "delay:       mean 7.00, p50 7, p99 7, max 7\n");
  EXPECT_EQ(summaryOf({-1}),
            "entries:     1\n"
            "loss rate:   100.00 % (1 entry)\n"
            "mean burst:  1.00 packets (1 burst)\n"
            "delay:       none (every entry a loss)\n");
}

// A hundred delays 1 to 100: p50 50, p99 99.
TEST(ProfileStats, PercentilesByNearestRank) {
  std::vector<std::int32_t> entries;
  // Fed in falling order: taking ranks 50 and 99 without sorting would give 51 and 2.
  for (std::int32_t d = 100; d >= 1; --d) {
    entries.push_back(d);
  }
  EXPECT_EQ(summaryOf(entries),
            "entries:     100\n"
            "loss rate:   0.00 % (0 entries)\n"
            "mean burst:  none\n"
            "delay:       mean 50.50, p50 50, p99 99, max 100\n");
}

TEST(ProfileStats, ClippedShare) {
  EXPECT_EQ(formatClippedShare(0, 100), "");
  EXPECT_EQ(formatClippedShare(4967, 10000),
            "rtpsim-profile: 4967 of 10000 entries (49.67 %) clipped at 0: the jitter term took "
            "their delay below 0\n");
  // The share rounds to 0.00 %, yet the line is still printed: silence depends on the count being
  // 0, not on the rounded share.
  EXPECT_EQ(formatClippedShare(1, 1000000),
            "rtpsim-profile: 1 of 1000000 entries (0.00 %) clipped at 0: the jitter term took "
            "their delay below 0\n");
}

}  // namespace
}  // namespace rtpsim
