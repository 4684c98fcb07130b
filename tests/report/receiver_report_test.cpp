#include "report/receiver_report.h"

#include "report/report_format.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/report/report_model.h"

namespace rtpsim::report {
namespace {

using reportTest::makeReceiverReport;
namespace model = reportTest::model;

constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

std::vector<TraceFrame> parse(const std::string& lines) {
  std::istringstream in(kHeader + lines);
  std::vector<TraceFrame> frames;
  std::string message;
  EXPECT_TRUE(parseTrace(in, "t.txt", frames, message)) << message;
  return frames;
}

ReceiverReport report(const std::vector<TraceFrame>& frames,
                      const std::vector<std::uint32_t>& playoutDelays) {
  ReportOptions options;
  options.playoutDelays = playoutDelays;
  return makeReceiverReport(frames, options);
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
  std::optional<JitterStats> jitter;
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
     JitterStats{1.2109375, (0 + 0.625 + 1.2109375) / 3, 1.2109375},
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
     JitterStats{4.1015625, (0 + 0 + 4.375 + 4.1015625) / 4, 4.375},
     {1, 0.5, 0.5, 0}},
    // The packet of frames 4 and 5 arrives at 90, before the one of frames 0
    // and 1: frame 5 is 10 late of its own timestamp, but the network delays
    // are those of the packets, 120 and 10. The jitter uses the transit of
    // the first frames, 10 then 120.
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
     DelayStats{10, 65, 10, 120, 120, 120},
     JitterStats{6.875, 6.875 / 2, 6.875},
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
     JitterStats{5.9375, (0 + 5 + 5.9375) / 3, 5.9375},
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
     std::nullopt,
     {1, 1, 1, 1}},
    {"no frame sent",
     "",
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     {},
     std::nullopt,
     std::nullopt,
     {0, 0, 0, 0}},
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
     JitterStats{0, 0, 0},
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
     JitterStats{0, 0, 0},
     {1, 0.75, 0.75, 0.75}},
};

TEST(ReceiverReport, MatchesHandWorkedTraces) {
  for (const Case& c : kCases) {
    const ReceiverReport r = report(parse(c.lines), kPlayoutDelays);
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
    ASSERT_EQ(r.jitter.has_value(), c.jitter.has_value()) << c.name;
    if (c.jitter) {
      EXPECT_DOUBLE_EQ(r.jitter->last, c.jitter->last) << c.name;
      EXPECT_DOUBLE_EQ(r.jitter->mean, c.jitter->mean) << c.name;
      EXPECT_DOUBLE_EQ(r.jitter->max, c.jitter->max) << c.name;
    }
    ASSERT_EQ(r.lateLoss.size(), kPlayoutDelays.size()) << c.name;
    for (std::size_t k = 0; k < kPlayoutDelays.size(); ++k) {
      EXPECT_EQ(r.lateLoss[k].playoutDelay, kPlayoutDelays[k]) << c.name;
      if (c.framesSent == 0) {
        EXPECT_EQ(r.lateLoss[k].lossRate, std::nullopt) << c.name;
        continue;
      }
      ASSERT_TRUE(r.lateLoss[k].lossRate.has_value()) << c.name;
      EXPECT_DOUBLE_EQ(*r.lateLoss[k].lossRate, c.lateLoss[k])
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
  const ReceiverReport r = report(parse(lines), {});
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
  const ReceiverReport r = report(parse("0;0;0;50;33\n1;1;20;-1;33\n"), {4294967295u, 49, 50, 49});
  ASSERT_EQ(r.lateLoss.size(), 4u);
  const double expected[] = {0.5, 1, 0.5, 1};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(r.lateLoss[k].lossRate.value_or(-1), expected[k]) << k;
  }
  EXPECT_EQ(r.lateLoss[0].playoutDelay, 4294967295u);
}

// Two frames per packet at zero network delay: the second frame of each
// packet arrives 20 before its own timestamp plus 20, but every packet's
// delay is 0. Frame 2 is empty, so packet 1 starts with the second frame of
// its slot and was sent one frame period before that frame's timestamp.
TEST(ReceiverReport, DelayIsThePacketsFromTheStartOfItsSlot) {
  const std::vector<TraceFrame> frames =
      parse("0;0;0;0;33\n1;0;20;0;33\n3;1;60;40;33\n4;2;80;80;33\n5;2;100;80;33\n");
  EXPECT_EQ(model::framesPerPacket(frames), 2u);
  const ReceiverReport detected = report(frames, {0});
  EXPECT_EQ(detected.framesPerPacket, 2u);
  ASSERT_TRUE(detected.delay.has_value());
  EXPECT_EQ(detected.delay->min, 0);
  EXPECT_EQ(detected.delay->max, 0);
  EXPECT_EQ(detected.delay->mean, 0);
  // Late loss stays per frame: none is later than its own timestamp.
  EXPECT_EQ(detected.lateLoss[0].lossRate, 0);

  // Told there is one frame per packet, packet 1 was sent at 60.
  ReportOptions one;
  one.framesPerPacket = 1;
  const ReceiverReport single = makeReceiverReport(frames, one);
  EXPECT_EQ(single.framesPerPacket, 1u);
  EXPECT_EQ(single.delay->min, -20);
  EXPECT_EQ(single.delay->max, 0);

  EXPECT_EQ(model::framesPerPacket(parse("0;0;0;0;33\n1;1;20;20;33\n")), 1u);
  EXPECT_EQ(model::framesPerPacket({}), 1u);
}

// With two frames per packet and no packet that holds two (each slot's
// other frame empty), a frame that arrives before its own timestamp tells:
// only the second frame of a slot can. Taking one frame per packet would
// make every delay of such a frame 20 too low.
TEST(ReceiverReport, AFrameBeforeItsTimestampMeansTwoFramesPerPacket) {
  const std::vector<TraceFrame> frames =
      parse("0;0;0;30;33\n3;1;60;70;33\n5;2;100;95;33\n6;3;120;160;33\n");
  const ReceiverReport r = report(frames, {0});
  EXPECT_EQ(r.framesPerPacket, 2u);
  EXPECT_EQ(r.framesPerPacketBasis, FramesPerPacketBasis::earlyFrame);
  ASSERT_TRUE(r.delay.has_value());
  EXPECT_EQ(r.delay->min, 15);  // frame 5, in the slot that starts at 80
  EXPECT_EQ(r.delay->max, 40);
  const ReceiverReport noSign = report(parse("0;0;0;30;33\n3;1;60;70;33\n"), {0});
  EXPECT_EQ(noSign.framesPerPacket, 1u);
  EXPECT_EQ(noSign.framesPerPacketBasis, FramesPerPacketBasis::noSign);
  ReportOptions given;
  given.framesPerPacket = 1;
  const ReceiverReport told = makeReceiverReport(frames, given);
  EXPECT_EQ(told.framesPerPacketBasis, FramesPerPacketBasis::given);
  EXPECT_EQ(told.delay->min, -5);
}

TEST(TracePackets, SendTimesArrivalAndOrder) {
  // Packet 1 (frame 3 alone) is lost; packet 3 overtakes packet 2; the
  // clock wraps between packets 2 and 3, and packet 2 arrives after it.
  // Packet 4 starts with frame 9, after the empty frame 8.
  const std::vector<TraceFrame> frames = parse(
      "0;7;4294967200;4294967250;33\n1;7;4294967220;4294967250;33\n3;8;4294967260;-1;33\n"
      "4;9;4294967280;50;33\n5;9;4;50;33\n6;10;24;40;33\n9;11;84;100;33\n");
  ReportOptions two;
  two.framesPerPacket = 2;
  const std::vector<TracePacket> packets = reportTest::streamReport(frames, two).packets;
  const std::vector<model::Packet> model = model::packets(frames, 2);
  ASSERT_EQ(packets.size(), 5u);
  struct Expected {
    std::uint16_t seq;
    std::size_t firstFrame, frameCount;  // in the model
    bool lost;
    std::int64_t sendTime;
    std::int32_t delay, transit;
    bool reordered;
  };
  const Expected expected[] = {
      {7, 0, 2, false, 4294967200, 50, 50, false},  {8, 2, 1, true, 4294967240, 0, 0, false},
      {9, 3, 2, false, 4294967280, 66, 66, true},   {10, 5, 1, false, 4294967320, 16, 16, false},
      {11, 6, 1, false, 4294967360, 36, 16, false},
  };
  for (std::size_t k = 0; k < 5; ++k) {
    const TracePacket& p = packets[k];
    EXPECT_EQ(p.seq, expected[k].seq) << k;
    EXPECT_EQ(model[k].firstFrame, expected[k].firstFrame) << k;
    EXPECT_EQ(model[k].frameCount, expected[k].frameCount) << k;
    EXPECT_EQ(p.lost, expected[k].lost) << k;
    EXPECT_EQ(p.sendTime, expected[k].sendTime) << k;
    EXPECT_EQ(p.delay, expected[k].delay) << k;
    EXPECT_EQ(p.transit, expected[k].transit) << k;
    EXPECT_EQ(p.reordered, expected[k].reordered) << k;
  }
  EXPECT_EQ(model::arrivalOrder(model), (std::vector<std::size_t>{0, 3, 2, 4}));
}

// Ten packets, one lost; the nine delays sorted are 10, 20, ..., 70, 90, 100.
// A target of t % allows floor(t / 10) late frames of the ten sent.
TEST(ReceiverReport, PlayoutDelayForEachTarget) {
  const std::vector<std::uint32_t> delays = {30, 50, 10, 0, 20, 60, 90, 40, 70, 100};
  std::string lines;
  for (std::uint32_t i = 0; i < 10; ++i) {
    lines += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
             (i == 3 ? std::string("-1") : std::to_string(20 * i + delays[i])) + ";33\n";
  }
  ReportOptions options;
  ASSERT_TRUE(parseLateLossTargets("10,1,25,30,100,0,0.1,19.99,20", options.lateLossTargets));
  const ReceiverReport r = makeReceiverReport(parse(lines), options);
  const std::int64_t expected[] = {90, 100, 70, 60, 0, 100, 100, 90, 70};
  ASSERT_EQ(r.targets.size(), 9u);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(r.targets[k].playoutDelay, expected[k]) << formatPercent(r.targets[k].target);
  }

  // Frames that arrive before their timestamp need no delay at all.
  const ReceiverReport early = report(parse("0;0;100;50;33\n1;1;120;90;33\n"), {});
  ASSERT_EQ(early.targets.size(), 2u);
  EXPECT_EQ(early.targets[0].playoutDelay, 0);
  EXPECT_EQ(early.targets[1].playoutDelay, 0);

  // Nothing arrived, or nothing was sent: no delay meets a target.
  for (const char* trace : {"0;0;0;-1;33\n", ""}) {
    const ReceiverReport none = report(parse(trace), {});
    ASSERT_EQ(none.targets.size(), 2u) << trace;
    EXPECT_FALSE(none.targets[0].playoutDelay.has_value()) << trace;
    EXPECT_FALSE(none.intervalPlayoutDelay.has_value()) << trace;
  }
}

// Intervals of 100 (0.1 s): packets 0-4, 5-7, then one at 400; the empty
// intervals between are left out. Late at the 1 % target's delay, 80.
TEST(ReceiverReport, Intervals) {
  const std::vector<TraceFrame> frames = parse(
      "0;0;0;30;33\n1;1;20;-1;33\n2;2;40;120;33\n3;3;60;110;33\n4;4;80;100;33\n"
      "5;5;100;-1;33\n6;6;120;-1;33\n7;7;140;150;33\n20;8;400;410;33\n");
  ReportOptions options;
  options.intervalLength = 100;
  const ReceiverReport r = makeReceiverReport(frames, options);
  EXPECT_EQ(r.intervalLength, 100u);
  EXPECT_EQ(r.intervalPlayoutDelay, 80);
  ASSERT_EQ(r.intervals.size(), 3u);
  const IntervalStats& a = r.intervals[0];
  EXPECT_EQ(a.start, 0);
  EXPECT_EQ(a.sent, 5u);
  EXPECT_EQ(a.lost, 1u);
  EXPECT_EQ(a.late, 0u);
  EXPECT_EQ(a.meanDelay, (30.0 + 80 + 50 + 20) / 4);
  EXPECT_EQ(a.maxDelay, 80);
  const IntervalStats& b = r.intervals[1];
  EXPECT_EQ(b.start, 100);
  EXPECT_EQ(b.sent, 3u);
  EXPECT_EQ(b.lost, 2u);
  EXPECT_EQ(b.meanDelay, 10);
  EXPECT_EQ(b.maxDelay, 10);
  EXPECT_EQ(r.intervals[2].start, 400);
  EXPECT_EQ(r.intervals[2].sent, 1u);

  // At a playout delay of 40, the frames of delays 80 and 50 are late.
  options.playoutDelay = 40;
  const ReceiverReport at40 = makeReceiverReport(frames, options);
  EXPECT_EQ(at40.intervalPlayoutDelay, 40);
  EXPECT_EQ(at40.intervals[0].late, 2u);
  EXPECT_EQ(at40.intervals[1].late, 0u);

  // An interval in which everything was lost has no delay figures.
  const ReceiverReport lost = report(parse("0;0;0;-1;33\n"), {});
  ASSERT_EQ(lost.intervals.size(), 1u);
  EXPECT_EQ(lost.intervals[0].lost, 1u);
  EXPECT_FALSE(lost.intervals[0].meanDelay.has_value());
  EXPECT_FALSE(lost.intervals[0].maxDelay.has_value());
  EXPECT_TRUE(report(parse(""), {}).intervals.empty());
}

}  // namespace
}  // namespace rtpsim::report

namespace rtpsim::report {
namespace {

// A trace line; rcv < 0: lost.
std::string line(std::uint32_t frameId, std::uint32_t seq, std::uint32_t ts, std::int64_t rcv) {
  return std::to_string(frameId) + ";" + std::to_string(seq % 65536) + ";" + std::to_string(ts) +
         ";" + (rcv < 0 ? std::string("-1") : std::to_string(static_cast<std::uint32_t>(rcv))) +
         ";33\n";
}

// One frame per packet from `ts0` on, packet k delayed by delays[k] (-1:
// lost).
std::string onePerPacket(const std::vector<std::int64_t>& delays, std::uint32_t ts0 = 0) {
  std::string lines;
  for (std::size_t k = 0; k < delays.size(); ++k) {
    const std::uint32_t ts = ts0 + static_cast<std::uint32_t>(20 * k);
    lines += line(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k), ts,
                  delays[k] < 0 ? -1 : std::int64_t{ts} + delays[k]);
  }
  return lines;
}

// Every figure, interval and row of the one pass against the model.
void expectSameAsModel(const std::string& name, const std::vector<TraceFrame>& frames,
                       ReportOptions options) {
  const reportTest::Streamed s = reportTest::streamReport(frames, options);
  const ReceiverReport expected = reportTest::model::report(frames, options);
  EXPECT_EQ(formatJsonReport(s.report), formatJsonReport(expected)) << name;
  EXPECT_EQ(formatTextReport(s.report, true), formatTextReport(expected, true)) << name;
  const std::uint32_t fpp = options.framesPerPacket != 0
                                ? options.framesPerPacket
                                : reportTest::model::framesPerPacket(frames);
  EXPECT_EQ(s.csv, reportTest::model::csv(reportTest::model::packets(frames, fpp))) << name;
}

ReportOptions withPlayoutDelay(std::uint32_t d) {
  ReportOptions o;
  o.playoutDelay = d;
  return o;
}

ReportOptions withFramesPerPacket(std::uint32_t f, std::uint32_t interval = 1000) {
  ReportOptions o;
  o.framesPerPacket = f;
  o.intervalLength = interval;
  return o;
}

// As rtpsim-relay traces a duplicated datagram: the copy keeps the rtpTs
// (the time the first copy came in) and has an arrival of its own.
std::string relayDuplicates() {
  return line(0, 10, 0, 50) + line(1, 10, 0, 30) + line(2, 11, 20, -1) + line(3, 12, 40, 90) +
         line(4, 11, 20, 95) + line(5, 13, 60, 100) + line(6, 11, 20, -1) + line(7, 14, 80, 130);
}

std::string twoFrameDuplicates() {
  return line(0, 0, 0, 60) + line(1, 0, 20, 60) + line(2, 0, 0, 70) + line(3, 0, 20, 70) +
         line(4, 1, 40, 90) + line(5, 1, 60, 90) + line(6, 0, 0, 40) + line(7, 0, 20, 40);
}

std::string beyondTheWindow() {
  std::vector<std::int64_t> delays(32770, 50);
  return onePerPacket(delays) + line(40000, 0, 0, 70) + line(40001, 32769, 655380, 655460);
}

TEST(ReportBuilder, MatchesTheModelOnEdgeCases) {
  std::vector<std::int64_t> overtaken(60, 40);
  overtaken[3] = 5000;  // arrives after the 56 packets sent after it
  std::vector<std::int64_t> beyondTheRun(30, 25);
  beyondTheRun[0] = 10'000'000;
  std::vector<std::int64_t> ties = {60, 40, 20, 60, 40, 20, -1, 0, 20, 20, 20};
  std::vector<std::int64_t> early = {100, 100, 100, 100, 100, 100, 100, 100};
  std::string negative = onePerPacket(early);
  negative += line(8, 8, 160, 100);  // arrives before packets already handed on
  negative += line(9, 9, 180, 300);
  std::string backwards = onePerPacket({30, 30, 30, 30});
  backwards += line(4, 4, 20, 70) + line(5, 5, 2000, 2010) + line(6, 6, 40, 50);
  std::string lateSecondFrame = onePerPacket({10, 30, -1, 50, 20, 90, 15, 70});
  lateSecondFrame += line(8, 8, 160, 200) + line(9, 8, 180, 200) + line(11, 9, 220, 230);
  std::string wrap;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const std::uint32_t ts = 4294967000u + 20 * k;
    const std::int64_t delay = k % 7 == 3 ? -1 : 30 + 170 * ((k * 5) % 3);
    wrap += line(2 * k, 65530 + k, ts, delay < 0 ? -1 : std::int64_t{ts} + delay);
    wrap += line(2 * k + 1, 65530 + k, ts + 20, delay < 0 ? -1 : std::int64_t{ts} + delay);
  }
  struct Case {
    const char* name;
    std::string lines;
    ReportOptions options;
  };
  const Case cases[] = {
      {"nothing sent", "", {}},
      {"all lost", onePerPacket({-1, -1, -1}), {}},
      {"ties in arrival, in and against sending order", onePerPacket(ties), {}},
      {"a packet overtaken by many", onePerPacket(overtaken), {}},
      {"a delay past the end of the run", onePerPacket(beyondTheRun), {}},
      {"an arrival before one handed on", negative, {}},
      {"sending time going back", backwards, withFramesPerPacket(1, 20)},
      {"two frames seen only at the end", lateSecondFrame, {}},
      {"told one frame per packet", lateSecondFrame, withFramesPerPacket(1, 40)},
      {"2^32 and 2^16 wraps, two frames per packet", wrap, {}},
      {"a playout delay given", onePerPacket(overtaken), withPlayoutDelay(45)},
      {"short intervals", onePerPacket(ties, 4294967200u), withFramesPerPacket(0, 7)},
      {"duplicates next to and after their first copies", relayDuplicates(), {}},
      {"duplicates of two-frame packets", twoFrameDuplicates(), {}},
      {"a copy beyond the window is a packet", beyondTheWindow(), {}},
      {"two frames per packet told by an early frame late in the trace",
       onePerPacket({30, 40, 50, 60, 70, 80}) + line(7, 6, 140, 130) + line(9, 7, 180, 200),
       {}},
  };
  for (const Case& c : cases) {
    expectSameAsModel(c.name, reportTest::parseFrames(c.lines), c.options);
  }
}

// A copy of a packet is counted as a duplicate and nowhere else: the
// packet is its first copy, lost or not.
TEST(ReportBuilder, CountsDuplicatesAndKeepsTheFirstCopy) {
  const ReceiverReport r = makeReceiverReport(reportTest::parseFrames(relayDuplicates()), {});
  EXPECT_EQ(r.packetsDuplicated, 3u);
  EXPECT_EQ(r.packetsSent, 5u);
  EXPECT_EQ(r.framesSent, 5u);
  EXPECT_EQ(r.packetsLost, 1u);
  EXPECT_EQ(r.framesPerPacket, 1u);
  ASSERT_TRUE(r.delay.has_value());
  EXPECT_EQ(r.delay->min, 40);
  EXPECT_EQ(r.delay->max, 50);
  EXPECT_EQ(makeReceiverReport(reportTest::parseFrames(twoFrameDuplicates()), {}).packetsDuplicated,
            2u);
}

// A long run, with the clock wrapping, bursts of loss, reordering across
// hundreds of packets and a stall: the pass agrees with the model in every
// byte.
TEST(ReportBuilder, MatchesTheModelOnALongRun) {
  std::vector<std::int64_t> delays(250'000);
  std::uint32_t x = 12345;
  for (std::size_t k = 0; k < delays.size(); ++k) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t r = x >> 8;
    delays[k] = r % 100 < 4 ? -1 : 20 + r % 380 + (k % 50'000 < 200 ? 3000 : 0);
  }
  const std::vector<TraceFrame> frames = reportTest::parseFrames(onePerPacket(delays, 4290000000u));
  expectSameAsModel("long run", frames, {});
  expectSameAsModel("long run, late after 200", frames, withPlayoutDelay(200));
}

}  // namespace
}  // namespace rtpsim::report
