#include "capture/capture_profile.h"

#include <gtest/gtest.h>

#include "capture/stream_analysis.h"

namespace rtpsim {
namespace {

// A packet as captured: sequence number, RTP timestamp, capture time in
// microseconds, marker.
struct P {
  std::uint16_t seq;
  std::uint32_t ts;
  std::int64_t us;
  bool marker = false;
};

RtpStream streamOf(const std::vector<P>& packets, std::uint8_t payloadType = 0) {
  RtpStream s;
  s.ssrc = 0x1234;
  for (const P& p : packets) {
    // Far from the epoch, as real capture times are.
    const std::int64_t t = 1766000000LL * 1000000000 + p.us * 1000;
    s.keepsPackets = true;
    addPacket(s, {t, p.ts, p.seq, payloadType,
                  static_cast<std::uint8_t>(p.marker ? RtpPacketRecord::kMarker : 0)});
  }
  return s;
}

std::vector<std::int32_t> entriesOf(const CaptureProfile& profile) {
  std::vector<std::int32_t> entries;
  for (const ProfileRun& run : profile.runs) {
    entries.insert(entries.end(), run.count, run.entry);
  }
  return entries;
}

CaptureProfile build(const std::vector<P>& packets, CaptureProfileSettings settings = {},
                     std::uint8_t payloadType = 0) {
  CaptureProfile profile;
  std::string message;
  RtpStream stream = streamOf(packets, payloadType);
  EXPECT_TRUE(buildCaptureProfile(stream, settings, profile, message)) << message;
  return profile;
}

// 8 kHz, 20 ms packets: 160 timestamp units apart, sent every 20000 us.
TEST(CaptureProfile, DelaysLossesDuplicatesAndReordering) {
  const std::vector<P> packets = {
      {10, 1600, 50000},   // sent at 0 ms: 50 ms
      {12, 1920, 95000},   // sent at 40 ms: 55 ms
      {11, 1760, 100000},  // sent at 20: 80, reordered
      {12, 1920, 101000},  // duplicate, ignored
      {15, 2400, 140000},  // sent at 100: 40, the smallest; 13 and 14 lost
      {16, 2560, 160600},  // sent at 120: 40.6 rounds to 41
      {17, 2720, 180500},  // 40.5 rounds up to 41
      {18, 2880, 200499},  // 40.499 rounds down to 40
  };
  CaptureProfileSettings settings;
  settings.baseDelay = 7;
  const CaptureProfile profile = build(packets, settings);
  EXPECT_EQ(entriesOf(profile), (std::vector<std::int32_t>{17, 47, 22, -1, -1, 7, 8, 8, 7}));
  const CaptureProfileSummary& s = profile.summary;
  EXPECT_EQ(s.packets, 8u);
  EXPECT_EQ(s.lost, 2u);
  EXPECT_EQ(s.duplicates, 1u);
  EXPECT_EQ(s.reordered, 1u);
  EXPECT_EQ(s.firstSequenceNumber, 10);
  EXPECT_EQ(s.lastSequenceNumber, 18);
  EXPECT_EQ(s.entries, 9u);
  EXPECT_EQ(s.silentSlots, 0u);
  EXPECT_EQ(s.clockRate, 8000u);
  EXPECT_EQ(s.packetDuration, 160u);
  EXPECT_EQ(s.minDelay, 7);
  EXPECT_EQ(s.maxDelay, 47);
}

// Both counters wrap: the sequence number from 65535 to 0 (with a packet
// of the old cycle arriving after one of the new), the timestamp from
// 2^32 - 160 to 0.
TEST(CaptureProfile, SequenceNumbersAndTimestampsWrap) {
  const std::uint32_t top = 0xFFFFFFFFu - 159;
  const std::vector<P> packets = {
      {65534, top - 160, 30000}, {0, 0, 72000},    {65535, top, 75000},
      {1, 160, 91000},           {3, 480, 130000},
  };
  const CaptureProfile profile = build(packets);
  EXPECT_EQ(entriesOf(profile), (std::vector<std::int32_t>{0, 25, 2, 1, -1, 0}));
  EXPECT_EQ(profile.summary.reordered, 1u);
  EXPECT_EQ(profile.summary.lost, 1u);
  EXPECT_EQ(profile.summary.firstSequenceNumber, 65534);
  EXPECT_EQ(profile.summary.lastSequenceNumber, 3);
  EXPECT_EQ(profile.summary.minDelay, 0);
}

// Discontinuous transmission: a timestamp step of several packet durations
// between consecutive sequence numbers leaves slots in which nothing was
// sent; they take the delay of the packet before them. Next to losses the
// marker bit of the packet after the gap says where the silence was.
TEST(CaptureProfile, SilentSlotsTakeTheDelayBefore) {
  struct Case {
    const char* name;
    std::vector<P> packets;
    std::vector<std::int32_t> entries;
    std::uint64_t silent;
    std::uint64_t placed = 0;  // losses whose slot among silent ones was inferred
  };
  const Case cases[] = {
      {"three silent slots",
       {{1, 0, 30000}, {2, 160, 50000}, {3, 800, 150000}, {4, 960, 170000}},
       {0, 0, 0, 0, 0, 20, 20},
       3},
      {"a step of 2.4 durations is one silent slot",
       {{1, 0, 30000}, {2, 160, 50000}, {3, 544, 98000}, {4, 704, 120000}},
       {0, 0, 0, 0, 2},
       1},
      {"marked after the gap: the losses spread over it",
       {{1, 0, 30000}, {2, 160, 50000}, {5, 1120, 180000, true}, {6, 1280, 200000}},
       {0, 0, 0, -1, 0, -1, 0, 10, 10},
       3,
       2},
      {"one loss in a marked gap: its middle",
       {{1, 0, 30000}, {2, 160, 50000}, {4, 1120, 180000, true}, {5, 1280, 200000}},
       {0, 0, 0, 0, -1, 0, 0, 10, 10},
       4,
       1},
      {"unmarked after the gap: silence, then losses",
       {{1, 0, 30000}, {2, 160, 50000}, {5, 1120, 180000}, {6, 1280, 200000}},
       {0, 0, 0, 0, 0, -1, -1, 10, 10},
       3,
       2},
      {"a step backwards leaves no slot",
       {{1, 320, 30000}, {2, 160, 50000}, {3, 480, 70000}},
       {0, 40, 20},
       0},
  };
  for (const Case& c : cases) {
    const CaptureProfile profile = build(c.packets);
    EXPECT_EQ(entriesOf(profile), c.entries) << c.name;
    EXPECT_EQ(profile.summary.silentSlots, c.silent) << c.name;
    EXPECT_EQ(profile.summary.lossesInSilence, c.placed) << c.name;
    EXPECT_EQ(profile.summary.entries, c.entries.size()) << c.name;
  }
}

TEST(CaptureProfile, PacketDurationIsTheCommonStepOrGiven) {
  // Steps of 320 twice and 160 once: 40 ms packets, so no silent slot.
  const std::vector<P> packets = {
      {1, 0, 0}, {2, 320, 40000}, {3, 640, 80000}, {4, 800, 100000}, {5, 1440, 180000}};
  const CaptureProfile common = build(packets);
  EXPECT_EQ(common.summary.packetDuration, 320u);
  EXPECT_EQ(entriesOf(common), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(common.summary.silentSlots, 1u);  // the step of 640

  CaptureProfileSettings settings;
  settings.packetDurationMs = 20;
  const CaptureProfile given = build(packets, settings);
  EXPECT_EQ(given.summary.packetDuration, 160u);
  EXPECT_EQ(given.summary.silentSlots, 5u);
  EXPECT_EQ(given.summary.entries, 10u);

  // Longer than any timestamp step: no silent slot.
  settings.packetDurationMs = 1e300;
  const CaptureProfile endless = build(packets, settings);
  EXPECT_EQ(endless.summary.packetDuration, 4294967296u);
  EXPECT_EQ(endless.summary.entries, 5u);

  // One packet: no step shows the duration, and no slot is added.
  const CaptureProfile single = build({{9, 5, 1000}});
  EXPECT_EQ(single.summary.packetDuration, 0u);
  EXPECT_EQ(entriesOf(single), (std::vector<std::int32_t>{0}));
}

TEST(CaptureProfile, ClockRateIsStandardOrGiven) {
  EXPECT_EQ(standardClockRate(0), 8000u);
  EXPECT_EQ(standardClockRate(9), 8000u);
  EXPECT_EQ(standardClockRate(10), 44100u);
  EXPECT_EQ(standardClockRate(34), 90000u);
  EXPECT_FALSE(standardClockRate(2));
  EXPECT_FALSE(standardClockRate(96));

  // 48 kHz, 20 ms: steps of 960.
  const std::vector<P> packets = {{1, 0, 10000}, {2, 960, 31000}, {3, 1920, 50000}};
  CaptureProfile profile;
  std::string message;
  RtpStream dynamic = streamOf(packets, 111);
  EXPECT_FALSE(buildCaptureProfile(dynamic, {}, profile, message));
  EXPECT_EQ(message, "payload type 111 has no standard clock rate; give it with --clock-rate");

  CaptureProfileSettings settings;
  settings.clockRate = 48000;
  EXPECT_EQ(entriesOf(build(packets, settings, 111)), (std::vector<std::int32_t>{0, 1, 0}));
  // A given rate wins over the standard one.
  EXPECT_EQ(entriesOf(build(packets, settings, 0)), (std::vector<std::int32_t>{0, 1, 0}));
}

// The capture clock runs 200 ppm fast: the delays grow by 4 ms over 20 s.
// The drift is always estimated; removed on request, the delays are the
// queueing alone again.
TEST(CaptureProfile, DriftIsEstimatedAndRemoved) {
  std::vector<P> packets;
  const std::int32_t queue[] = {0, 3, 9, 1, 0, 5, 2, 14, 0, 6};
  for (std::uint16_t k = 0; k < 1000; ++k) {
    const std::int64_t sentUs = std::int64_t{k} * 20000;
    const std::int64_t us = sentUs + sentUs / 5000 + 1000 * queue[k % 10] + 30000;
    packets.push_back({k, std::uint32_t{k} * 160u, us});
  }
  const CaptureProfile kept = build(packets);
  EXPECT_NEAR(kept.summary.driftPpm, 200, 0.01);
  EXPECT_EQ(formatDrift(kept.summary.driftPpm), "200.00");
  EXPECT_EQ(entriesOf(kept).back(), 6 + 4);

  CaptureProfileSettings settings;
  settings.removeDrift = true;
  const CaptureProfile removed = build(packets, settings);
  EXPECT_EQ(formatDrift(removed.summary.driftPpm), "200.00");
  const std::vector<std::int32_t> entries = entriesOf(removed);
  ASSERT_EQ(entries.size(), 1000u);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    ASSERT_EQ(entries[k], queue[k % 10]) << k;
  }
  EXPECT_EQ(removed.summary.maxDelay, 14);
}

TEST(CaptureProfile, DriftFormat) {
  EXPECT_EQ(formatDrift(0), "0.00");
  EXPECT_EQ(formatDrift(-0.001), "0.00");
  EXPECT_EQ(formatDrift(-12.345), "-12.35");
  EXPECT_EQ(formatDrift(3.14159), "3.14");
}

TEST(CaptureProfile, RefusesWhatAProfileCannotHold) {
  struct Case {
    const char* name;
    std::vector<P> packets;
    CaptureProfileSettings settings;
    std::string message;
  };
  CaptureProfileSettings base;
  base.baseDelay = 2147483647 - 10;
  CaptureProfileSettings tiny;
  tiny.packetDurationMs = 0.01;
  CaptureProfileSettings oneMs;
  oneMs.clockRate = 1000;
  oneMs.packetDurationMs = 1;
  const Case cases[] = {
      {"delay past the entry range",
       {{1, 0, 0}, {2, 160, 31000}},
       base,
       "the delay of the packet with sequence number 2 does not fit a profile entry (more than "
       "2147483647 ms)"},
      {"packet duration under one unit",
       {{1, 0, 0}, {2, 160, 20000}},
       tiny,
       "the packet duration is less than one unit of the 8000 Hz clock"},
      {"too many slots",
       {{1, 0, 0}, {2, 2147483647u, 2147483647000}, {3, 4294967294u, 4294967294000}},
       oneMs,
       "the stream spans more than 2147483647 packet slots"},
  };
  for (const Case& c : cases) {
    CaptureProfile profile;
    std::string message;
    RtpStream stream = streamOf(c.packets);
    EXPECT_FALSE(buildCaptureProfile(stream, c.settings, profile, message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// Capture order is time order: a record captured before the one ahead of
// it in the file counts where its time puts it; later copies are set
// aside, whatever their times; the records end in sending order.
TEST(StreamAnalysis, TakesPacketsInCaptureTimeOrder) {
  RtpStream stream = streamOf({{2, 160, 40000},
                               {1, 0, 20000},
                               {2, 999, 40000},
                               {3, 320, 60000},
                               {65535, 4294967136u, 10000},
                               {1, 5, 10}});
  const StreamAnalysis a = analyseStream(stream);
  EXPECT_EQ(a.received, 6u);
  EXPECT_EQ(a.sent, 4u);
  EXPECT_EQ(a.duplicates, 2u);
  EXPECT_EQ(a.reordered, 1u);  // 65535, after 1
  EXPECT_EQ(a.lost, 1u);       // 0
  EXPECT_EQ(a.firstCaptureTime, streamOf({{1, 5, 10}}).firstCaptureTime);
  std::vector<std::pair<std::int64_t, std::int64_t>> sent;  // sequence, timestamp
  SentPackets packets = sentPackets(stream);
  for (StreamPacket p; nextSentPacket(packets, p);) {
    sent.push_back({p.sequence, p.timestamp});
  }
  // 1 came first at 10 us (timestamp 5), 2 first with 160; the timestamps
  // go on from the first in sending order, 65535's.
  EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                      {-1, 4294967136}, {1, 4294967301}, {2, 4294967456}, {3, 4294967616}}));
}

// The counters of --list-streams, kept in capture order without the
// packets: copies told apart across the wrap, and the span of sequence
// numbers.
TEST(SequenceTracker, CountsDistinctNumbersAcrossWraps) {
  SequenceTracker tracker;
  std::vector<std::int64_t> extended;
  std::vector<bool> copies;
  for (const std::uint16_t seq : std::initializer_list<std::uint16_t>{65534, 65535, 1, 65535, 0, 1,
                                                                      30000, 32769, 32769, 30000}) {
    bool copy = false;
    extended.push_back(trackSequence(tracker, seq, copy));
    copies.push_back(copy);
  }
  EXPECT_EQ(extended, (std::vector<std::int64_t>{65534, 65535, 65537, 65535, 65536, 65537, 95536,
                                                 98305, 98305, 95536}));
  EXPECT_EQ(copies,
            (std::vector<bool>{false, false, false, true, false, true, false, false, true, true}));
  EXPECT_EQ(tracker.distinct, 6u);
  EXPECT_EQ(tracker.highest - tracker.lowest + 1, 98305 - 65534 + 1);
}

}  // namespace
}  // namespace rtpsim
