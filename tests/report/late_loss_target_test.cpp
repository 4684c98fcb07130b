/*
 * Checks how a list of late-loss percentages is read, written back as text and turned into a
 * playout delay. Accepted lists make a round trip through parseLateLossTargets and formatPercent,
 * so a digit lost on the way shows in the text. Refused lists must leave the caller's vector as it
 * was. The last test hands playoutDelayFor small histograms directly, with no trace or report
 * involved.
 */
#include "report/late_loss_target.h"

#include <gtest/gtest.h>

namespace rtpsim::report {
namespace {

TEST(LateLossTargets, ReadsPercentagesExactly) {
  struct Case {
    const char* text;
    std::vector<std::string> formatted;  // as formatPercent writes each back
  };
  // Spelling is normalized but order and repeats are kept: 2.5E1 comes back as 25, and 12.5,12.5
  // stays two targets.
  const Case cases[] = {
      {"1,0.1", {"1", "0.1"}},
      {"100", {"100"}},
      {"0", {"0"}},
      {"-0", {"0"}},
      {"0.0", {"0"}},
      {"1.50", {"1.5"}},
      {"007", {"7"}},
      {".5,5.", {"0.5", "5"}},
      {"1e-3,2.5E1,1e+2,0.001e3", {"0.001", "25", "100", "1"}},
      {"0.000000000000001", {"0.000000000000001"}},
      {"99.999999999999999", {"99.999999999999999"}},
      {"12.5,12.5", {"12.5", "12.5"}},
  };
  for (const Case& c : cases) {
    std::vector<LateLossTarget> targets;
    ASSERT_TRUE(parseLateLossTargets(c.text, targets)) << c.text;
    ASSERT_EQ(targets.size(), c.formatted.size()) << c.text;
    for (std::size_t k = 0; k < targets.size(); ++k) {
      EXPECT_EQ(formatPercent(targets[k]), c.formatted[k]) << c.text;
    }
  }
  const std::vector<LateLossTarget> defaults = defaultLateLossTargets();
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(formatPercent(defaults[0]), "1");
  EXPECT_EQ(formatPercent(defaults[1]), "0.1");
}

TEST(LateLossTargets, RefusesWhatIsNotAPercentage) {
  for (const char* text : {"",     ",",
                           "1,",   ",1",
                           "1,,2", "100.001",
                           "101",  "1e3",
                           "-1",   "-0.5",
                           "1 ",   " 1",
                           "+1",   "1%",
                           "0x10", "inf",
                           "nan",  "1e",
                           "1e+",  ".",
                           "1..2", "0.0000000000000001",
                           "1,abc"}) {
    // The 3 % target already in the vector shows that a refusal neither clears nor appends, even
    // for "1,abc", whose first entry is valid.
    std::vector<LateLossTarget> targets = {{3, 0}};
    EXPECT_FALSE(parseLateLossTargets(text, targets)) << "'" << text << "'";
    ASSERT_EQ(targets.size(), 1u) << text;
    EXPECT_EQ(targets[0].digits, 3u) << text;
  }
}

// The share is compared without rounding: 0.1 % of 1000 frames allows one
// late frame, of 999 none.
DelayHistogram histogram(std::int32_t from, std::int32_t to) {
  DelayHistogram h;
  for (std::int32_t d = from; d <= to; ++d) {
    h.add(d);
  }
  return h;
}

TEST(LateLossTargets, PlayoutDelayAtTheEdgeOfTheShare) {
  const LateLossTarget tenth{1, 1};
  EXPECT_EQ(playoutDelayFor(tenth, histogram(1, 1000), 1000), 999);
  const DelayHistogram delays = histogram(1, 999);
  EXPECT_EQ(playoutDelayFor(tenth, delays, 999), 999);
  EXPECT_EQ(playoutDelayFor({0, 0}, delays, 999), 999);
  // At 100 % every frame may be late, so 0 is enough although all delays are above it.
  EXPECT_EQ(playoutDelayFor({100, 0}, delays, 999), 0);
  EXPECT_EQ(playoutDelayFor(tenth, DelayHistogram{}, 999), std::nullopt);
  // Frames that all arrive early would allow a negative delay; the result stops at 0.
  EXPECT_EQ(playoutDelayFor(tenth, histogram(-5, -3), 3), 0);
}

}  // namespace
}  // namespace rtpsim::report
