/*
 * Runs the channel model on frames given by word counts alone and compares its trace text and its
 * records with values worked out by hand. simulate() takes each input down two paths,
 * simulateNetwork on the frames and traceNetwork on the counts, and expects the same trace from
 * both before it returns an Outcome. The tests cover the choice of delay entry, losses, empty
 * frames and packet numbering, including the places where unsigned numbers pass a limit.
 */
#include "netsim/pipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/word_counts.h"

namespace rtpsim {
namespace {

constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// What a run of the channel model produced: the trace text and, for every
// record, its frame's index and its fields.
struct Outcome {
  std::string trace;
  // Names the frame by index, since a pointer would dangle once the frames vector inside
  // simulate() is gone.
  struct Record {
    std::size_t frame;
    std::uint32_t rcvTime;
    std::uint16_t rtpSeqNo;
    std::uint32_t rtpTs;
    bool operator==(const Record&) const = default;
  };
  // In sending order, not arrival order: in the case "lost together", frames 4 and 5 arrive at 100
  // yet follow frames 0 and 1, which arrive at 120. Lost and empty frames have no record.
  std::vector<Record> records;
};

Outcome simulate(const std::vector<std::uint16_t>& counts, const std::vector<std::int32_t>& entries,
                 std::int32_t framesPerPacket, std::int32_t offset) {
  std::vector<G192Frame> frames;
  for (std::uint16_t n : counts) {
    frames.push_back(G192Frame{nullptr, n});
  }
  SimulationSettings settings;
  settings.nFramesPerPacket = framesPerPacket;
  settings.offset = offset;
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  TraceWriter trace;
  attachTrace(trace, memory, "memory");
  std::vector<RtpFrameRecord> records;
  simulateNetwork(frames, DelayProfile{entries}, settings, trace, records);
  std::string message;
  // The memory stream sets buffer and size when it is flushed or closed, so the trace has to be
  // closed before its text is copied out.
  EXPECT_TRUE(closeTrace(trace, message)) << message;
  Outcome outcome;
  outcome.trace.assign(buffer, size);
  std::free(buffer);
  // The trace from the word counts alone is the same, line for line.
  WordCounts wordCounts;
  for (std::uint16_t n : counts) {
    appendWordCount(wordCounts, n);
  }
  memory = open_memstream(&buffer, &size);
  attachTrace(trace, memory, "memory");
  traceNetwork(wordCounts, DelayProfile{entries}, settings, trace);
  EXPECT_TRUE(closeTrace(trace, message)) << message;
  EXPECT_EQ(std::string(buffer, size), outcome.trace);
  std::free(buffer);
  for (const RtpFrameRecord& r : records) {
    // Subtracting data() gives the index because the records point into frames, which must not
    // grow once simulateNetwork has stored the pointers.
    outcome.records.push_back(
        {static_cast<std::size_t>(r.frame - frames.data()), r.rcvTime, r.rtpSeqNo, r.rtpTs});
  }
  return outcome;
}

struct Case {
  const char* name;
  std::vector<std::uint16_t> counts;
  std::vector<std::int32_t> profile;
  std::int32_t framesPerPacket;
  std::int32_t offset;
  std::string traceLines;
  std::vector<Outcome::Record> records;
};

std::vector<std::uint16_t> frames264(std::size_t count) {
  return std::vector<std::uint16_t>(count, 264);
}

TEST(SimulateNetwork, WorkedExamples) {
  // A slot of p frames is sent at 20 * p * slot and takes entry (slot + offset) mod the entry
  // count; a negative entry loses the packet. With p = 2, offset 1 and entries {0, 100}, slot 0
  // arrives at 100 and slot 1 at 40 + 0. A lost packet uses up a sequence number, an all-empty
  // slot only its entry: frame 4, sent after the empty slot 1, has number 1 and arrives at 80 + 60
  // = 140.
  const Case cases[] = {
      {"one frame per packet with a loss",
       frames264(4),
       {50, -1, 60},
       1,
       0,
       "0;0;0;50;33\n1;1;20;-1;33\n2;2;40;100;33\n3;3;60;110;33\n",
       {{0, 50, 0, 0}, {2, 100, 2, 40}, {3, 110, 3, 60}}},
      {"two per packet, an all-empty slot uses the loss entry",
       {264, 264, 0, 0, 264, 0, 264},
       {50, -1, 60},
       2,
       0,
       "0;0;0;50;33\n1;0;20;50;33\n4;1;80;140;33\n6;2;120;170;33\n",
       {{0, 50, 0, 0}, {1, 50, 0, 20}, {4, 140, 1, 80}, {6, 170, 2, 120}}},
      {"two per packet, lost together",
       frames264(6),
       {120, -1, 20},
       2,
       0,
       "0;0;0;120;33\n1;0;20;120;33\n2;1;40;-1;33\n3;1;60;-1;33\n4;2;80;100;33\n"
       "5;2;100;100;33\n",
       {{0, 120, 0, 0}, {1, 120, 0, 20}, {4, 100, 2, 80}, {5, 100, 2, 100}}},
      {"offset 1",
       frames264(5),
       {100, 30, -5},
       1,
       1,
       "0;0;0;30;33\n1;1;20;-1;33\n2;2;40;140;33\n3;3;60;90;33\n4;4;80;-1;33\n",
       {{0, 30, 0, 0}, {2, 140, 2, 40}, {3, 90, 3, 60}}},
      // Slot 0 takes (2^32 - 1) mod 3 = 0; slot 1 the wrapped sum 0; slot 2 entry 1.
      {"offset -1 with three entries starts at entry 0",
       frames264(3),
       {10, 20, 30},
       1,
       -1,
       "0;0;0;10;33\n1;1;20;30;33\n2;2;40;60;33\n",
       {{0, 10, 0, 0}, {1, 30, 1, 20}, {2, 60, 2, 40}}},
      {"offset -1 with four entries starts at entry 3",
       frames264(3),
       {10, 20, 30, 40},
       1,
       -1,
       "0;0;0;40;33\n1;1;20;30;33\n2;2;40;60;33\n",
       {{0, 40, 0, 0}, {1, 30, 1, 20}, {2, 60, 2, 40}}},
      {"offset counts packet slots",
       frames264(4),
       {0, 100},
       2,
       1,
       "0;0;0;100;33\n1;0;20;100;33\n2;1;40;40;33\n3;1;60;40;33\n",
       {{0, 100, 0, 0}, {1, 100, 0, 20}, {2, 40, 1, 40}, {3, 40, 1, 60}}},
      {"odd count, last packet alone",
       frames264(3),
       {5},
       2,
       0,
       "0;0;0;5;33\n1;0;20;5;33\n2;1;40;45;33\n",
       {{0, 5, 0, 0}, {1, 5, 0, 20}, {2, 45, 1, 40}}},
      {"sizes round down",
       {132, 7, 8},
       {0},
       1,
       0,
       "0;0;0;0;16\n1;1;20;20;0\n2;2;40;40;1\n",
       {{0, 0, 0, 0}, {1, 20, 1, 20}, {2, 40, 2, 40}}},
      {"empty frame in a sent packet",
       {0, 264, 264, 0},
       {7},
       2,
       0,
       "1;0;20;7;33\n2;1;40;47;33\n",
       {{1, 7, 0, 20}, {2, 47, 1, 40}}},
      {"no frame sent", {0, 0, 0}, {-1, 5}, 1, 0, "", {}},
      {"no frames at all", {}, {5}, 2, 0, "", {}},
      {"arrival at or past 2^31 prints unsigned",
       frames264(2),
       {2147483647, -1, 2147483646},
       1,
       0,
       "0;0;0;2147483647;33\n1;1;20;-1;33\n",
       {{0, 2147483647, 0, 0}}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = simulate(c.counts, c.profile, c.framesPerPacket, c.offset);
    EXPECT_EQ(outcome.trace, kHeader + c.traceLines) << c.name;
    EXPECT_EQ(outcome.records, c.records) << c.name;
  }
}

// Arrival times wrap at 2^32 as unsigned numbers; only a loss prints -1.
TEST(SimulateNetwork, ArrivalTimeWrapsUnsigned) {
  // The largest entry there is, 2^31 - 1, so a later sending time lifts the sum past the signed
  // range: read as signed, 2147483687 would print as -2147483609.
  const std::int32_t big = 2147483647;
  // Slot 2 is sent at 40: 2147483647 + 40 = 2147483687; slot 3 at 60.
  const Outcome outcome = simulate(frames264(4), {0, 0, big, big}, 1, 0);
  EXPECT_EQ(outcome.trace, std::string(kHeader) +
                               "0;0;0;0;33\n1;1;20;20;33\n2;2;40;2147483687;33\n" +
                               "3;3;60;2147483707;33\n");
}

// The sequence number wraps after 65536 slots that sent something, and the
// timestamp grows by 20 per frame throughout.
TEST(SimulateNetwork, SequenceNumberWraps) {
  for (std::int32_t framesPerPacket : {1, 2}) {
    // Two slots more than there are 16-bit numbers: the empty slot takes none, and the last slot
    // would be number 65536, which wraps to 0.
    const std::size_t slots = 65536 + 2;
    std::vector<std::uint16_t> counts(slots * static_cast<std::size_t>(framesPerPacket), 8);
    // An all-empty slot in the middle takes no number.
    counts[100 * static_cast<std::size_t>(framesPerPacket)] = 0;
    if (framesPerPacket == 2) {
      // Frames 200 and 201 make up slot 100; with just one of them empty the packet would still be
      // sent and take a number.
      counts[201] = 0;
    }
    const Outcome outcome = simulate(counts, {0}, framesPerPacket, 0);
    ASSERT_FALSE(outcome.records.empty());
    const auto& last = outcome.records.back();
    const std::size_t lastFrame = counts.size() - 1;
    EXPECT_EQ(last.frame, lastFrame) << framesPerPacket;
    // slots - 1 completed slots before the last one, one of them empty.
    EXPECT_EQ(last.rtpSeqNo, static_cast<std::uint16_t>(slots - 1 - 1)) << framesPerPacket;
    EXPECT_EQ(last.rtpTs, 20u * lastFrame) << framesPerPacket;
    // Find the first record back at sequence number 0 after the wrap.
    std::size_t wrapped = 0;
    for (std::size_t k = 1; k < outcome.records.size(); ++k) {
      // Looking at the record before tells the wrap from the start of the run. With two frames per
      // packet it also picks the first of the two, as the second follows a 0.
      if (outcome.records[k].rtpSeqNo == 0 && outcome.records[k - 1].rtpSeqNo == 65535) {
        wrapped = outcome.records[k].frame;
      }
    }
    // Numbers 0 to 65535 fill slots 0 to 65536 with slot 100 left out, so 0 returns in slot 65537,
    // whose first frame is 65537 or 131074.
    EXPECT_EQ(wrapped, 65537 * static_cast<std::size_t>(framesPerPacket)) << framesPerPacket;
  }
}

}  // namespace
}  // namespace rtpsim
