#include "report/receiver_report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace rtpsim::report {
namespace {

constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

std::vector<TraceFrame> parse(const std::string& lines) {
  std::istringstream in(kHeader + lines);
  std::vector<TraceFrame> frames;
  std::string message;
  EXPECT_TRUE(parseTrace(in, "t.txt", frames, message)) << message;
  return frames;
}

// Small traces and their reports, worked out by hand. Every case is reported
// for the playout delays 0, 30, 45 and 100.
struct Case {
  const char* name;
  const char* lines;
  std::uint64_t framesSent, framesArrived, framesLost;
  double frameLossRate;
  std::uint64_t packetsSent, packetsArrived, packetsLost, packetsReordered;
  std::uint64_t burstCount, longestBurst;
  std::map<std::uint64_t, std::uint64_t> histogram;
  std::optional<DelayStats> delay;
  double jitter;
  std::vector<double> lateLoss;
};

const std::vector<std::uint32_t> kPlayoutDelays = {0, 30, 45, 100};

const Case kCases[] = {
    // Delays 50, 40, 30 in arrival order: J = 10/16, then + (10 - J)/16.
    {"losses in bursts of two and one",
     "0;0;0;50;33\n1;1;20;-1;33\n2;2;40;-1;33\n3;3;60;100;33\n4;4;80;-1;33\n5;5;100;130;33\n",
     6,
     3,
     3,
     0.5,
     6,
     3,
     3,
     0,
     2,
     2,
     {{1, 1}, {2, 1}},
     DelayStats{30, 40, 40, 50, 50, 50},
     1.2109375,
     {1, 5.0 / 6, 4.0 / 6, 0.5}},
    // Arrival order 1, 3, 0, 2: packets 0 and 2 come after packet 3.
    // Delays 30, 30, 100, 100: J = 70/16, then J - J/16.
    {"later packets overtake earlier ones",
     "0;0;0;100;33\n1;1;20;50;33\n2;2;40;140;33\n3;3;60;90;33\n",
     4,
     4,
     0,
     0,
     4,
     4,
     0,
     2,
     0,
     0,
     {},
     DelayStats{30, 65, 30, 100, 100, 100},
     4.1015625,
     {1, 0.5, 0.5, 0}},
    // The packet of frames 4 and 5 arrives at 90, before the one of frames 0
    // and 1: frame 5 has the delay -10. The jitter uses the delays of the
    // first frames, 10 then 120.
    {"two-frame packets, one overtaking, a negative delay",
     "0;0;0;120;33\n1;0;20;120;33\n2;1;40;-1;33\n3;1;60;-1;33\n4;2;80;90;33\n5;2;100;90;33\n",
     6,
     4,
     2,
     2.0 / 6,
     3,
     2,
     1,
     1,
     1,
     1,
     {{1, 1}},
     DelayStats{-10, 55, 10, 120, 120, 120},
     6.875,
     {5.0 / 6, 4.0 / 6, 4.0 / 6, 0.5}},
    // Packets 0 and 1 arrive together after packet 2 and keep their sending
    // order: delays 20, 100, 80 give J = 80/16, then + (20 - J)/16.
    {"equal arrival times in sending order",
     "0;0;0;100;33\n1;1;20;100;33\n2;2;40;60;33\n",
     3,
     3,
     0,
     0,
     3,
     3,
     0,
     2,
     0,
     0,
     {},
     DelayStats{20, 200.0 / 3, 80, 100, 100, 100},
     5.9375,
     {1, 2.0 / 3, 2.0 / 3, 0}},
    {"nothing arrives",
     "0;0;0;-1;33\n1;1;20;-1;33\n2;2;40;-1;33\n",
     3,
     0,
     3,
     1,
     3,
     0,
     3,
     0,
     1,
     3,
     {{3, 1}},
     std::nullopt,
     0,
     {1, 1, 1, 1}},
    {"no frame sent", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, std::nullopt, 0, {0, 0, 0, 0}},
    // The timestamp wrapped before the arrival time: 40 - (2^32 - 16) = 56.
    {"delay across the wrap of the clock",
     "0;0;4294967280;40;33\n",
     1,
     1,
     0,
     0,
     1,
     1,
     0,
     0,
     0,
     0,
     {},
     DelayStats{56, 56, 56, 56, 56, 56},
     0,
     {1, 1, 1, 0}},
    // Lost packets at both ends are bursts too; sequence numbers wrap.
    {"bursts at both ends",
     "0;65534;0;-1;33\n1;65535;20;30;33\n2;0;40;-1;33\n3;1;60;-1;33\n",
     4,
     1,
     3,
     0.75,
     4,
     1,
     3,
     0,
     2,
     2,
     {{1, 1}, {2, 1}},
     DelayStats{10, 10, 10, 10, 10, 10},
     0,
     {1, 0.75, 0.75, 0.75}},
};

TEST(ReceiverReport, MatchesHandWorkedTraces) {
  for (const Case& c : kCases) {
    const ReceiverReport r = makeReceiverReport(parse(c.lines), kPlayoutDelays);
    EXPECT_EQ(r.framesSent, c.framesSent) << c.name;
    EXPECT_EQ(r.framesArrived, c.framesArrived) << c.name;
    EXPECT_EQ(r.framesLost, c.framesLost) << c.name;
    EXPECT_DOUBLE_EQ(r.frameLossRate, c.frameLossRate) << c.name;
    EXPECT_EQ(r.packetsSent, c.packetsSent) << c.name;
    EXPECT_EQ(r.packetsArrived, c.packetsArrived) << c.name;
    EXPECT_EQ(r.packetsLost, c.packetsLost) << c.name;
    EXPECT_EQ(r.packetsReordered, c.packetsReordered) << c.name;
    EXPECT_EQ(r.burstCount, c.burstCount) << c.name;
    EXPECT_EQ(r.longestBurst, c.longestBurst) << c.name;
    EXPECT_EQ(r.burstHistogram, c.histogram) << c.name;
    ASSERT_EQ(r.delay.has_value(), c.delay.has_value()) << c.name;
    if (c.delay) {
      EXPECT_EQ(r.delay->min, c.delay->min) << c.name;
      EXPECT_DOUBLE_EQ(r.delay->mean, c.delay->mean) << c.name;
      EXPECT_EQ(r.delay->p50, c.delay->p50) << c.name;
      EXPECT_EQ(r.delay->p95, c.delay->p95) << c.name;
      EXPECT_EQ(r.delay->p99, c.delay->p99) << c.name;
      EXPECT_EQ(r.delay->max, c.delay->max) << c.name;
    }
    EXPECT_DOUBLE_EQ(r.jitter, c.jitter) << c.name;
    ASSERT_EQ(r.lateLoss.size(), kPlayoutDelays.size()) << c.name;
    for (std::size_t k = 0; k < kPlayoutDelays.size(); ++k) {
      EXPECT_EQ(r.lateLoss[k].playoutDelay, kPlayoutDelays[k]) << c.name;
      EXPECT_DOUBLE_EQ(r.lateLoss[k].lossRate, c.lateLoss[k])
          << c.name << ", delay " << kPlayoutDelays[k];
    }
  }
}

// Delays 1 to 20 in mixed order: ranks ceil(0.5 * 20) = 10, ceil(0.95 * 20)
// = 19 and ceil(0.99 * 20) = 20.
TEST(ReceiverReport, PercentilesByNearestRank) {
  std::string lines;
  for (std::uint32_t i = 0; i < 20; ++i) {
    const std::uint32_t delay = (7 * i) % 20 + 1;
    lines += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
             std::to_string(20 * i + delay) + ";33\n";
  }
  const ReceiverReport r = makeReceiverReport(parse(lines), {});
  ASSERT_TRUE(r.delay.has_value());
  EXPECT_EQ(r.delay->min, 1);
  EXPECT_EQ(r.delay->p50, 10);
  EXPECT_EQ(r.delay->p95, 19);
  EXPECT_EQ(r.delay->p99, 20);
  EXPECT_EQ(r.delay->max, 20);
  EXPECT_DOUBLE_EQ(r.delay->mean, 10.5);
}

// The list is kept as given, repeats and order included; a delay beyond the
// signed range of delays keeps every arrived frame.
TEST(ReceiverReport, LateLossFollowsTheGivenList) {
  const ReceiverReport r =
      makeReceiverReport(parse("0;0;0;50;33\n1;1;20;-1;33\n"), {4294967295u, 49, 50, 49});
  ASSERT_EQ(r.lateLoss.size(), 4u);
  const double expected[] = {0.5, 1, 0.5, 1};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(r.lateLoss[k].lossRate, expected[k]) << k;
  }
  EXPECT_EQ(r.lateLoss[0].playoutDelay, 4294967295u);
}

}  // namespace
}  // namespace rtpsim::report
