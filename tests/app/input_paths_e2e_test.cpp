// End to end: a regular input is read twice with only the frames in flight
// held; the same bytes through a pipe are held in memory and sorted whole.
// Both ways must give the same exit status, messages and files, byte for
// byte, on streams that stress the arrival order.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// Compares two runs of the built program on the same bytes, one given a regular file and one given
// /dev/stdin. The generators build profiles and streams from fixed seeds, runThrough makes one
// whole run in its own folder and reads back both files, and the test compares the two outcomes.
// No expected trace or packet file is stored; the runs are only held against each other.
const std::string kExe = RTPSIM_EXE;

struct Case {
  const char* name;
  std::string profile;
  std::string stream;
  std::string framesPerPacket;
  std::string offset;  // empty: none given
};

struct Outcome {
  test::ProcessResult result;
  std::string trace;
  std::string output;
};

// The two runs of a case differ in folder and input path, so a message naming either would never
// match. The failing cases therefore need failures whose text carries no path.
Outcome runThrough(const Case& c, bool pipe) {
  test::TempDir dir;
  test::writeFile(dir / "p.txt", c.profile);
  test::writeFile(dir / "in.g192", c.stream);
  std::vector<std::string> argv = {kExe,
                                   dir / "p.txt",
                                   pipe ? "/dev/stdin" : dir / "in.g192",
                                   dir / "out.rtp",
                                   dir / "trace.txt",
                                   c.framesPerPacket};
  if (!c.offset.empty()) {
    argv.push_back(c.offset);
  }
  test::ChildStreams streams;
  if (pipe) {
    streams.stdinData = c.stream;
  }
  Outcome outcome;
  outcome.result = test::runProcess(argv, {}, streams);
  outcome.trace = test::readFile(dir / "trace.txt");
  outcome.output = test::readFile(dir / "out.rtp");
  return outcome;
}

// Frames of `n` words each.
std::string frames(const std::vector<std::uint16_t>& counts) {
  std::string stream;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // The multiplier is odd, so after the cut to 32 bits each frame still has its own seed: k = 0,
    // 1, 2 give 0, 2654435761 and 1013904226.
    stream += test::g192FrameOfSize(counts[k], static_cast<std::uint32_t>(k * 2654435761u));
  }
  return stream;
}

std::string randomProfile(std::size_t entries, std::uint32_t maxDelay, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (std::size_t k = 0; k < entries; ++k) {
    // About one entry in ten is a loss, written as -1; the others run from 0 to maxDelay
    // inclusive.
    const bool lost = rng() % 10 == 0;
    text += std::to_string(lost ? -1 : static_cast<std::int32_t>(rng() % (maxDelay + 1))) + "\n";
  }
  return text;
}

std::vector<std::uint16_t> randomCounts(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint16_t> counts;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t pick = rng() % 8;
    // Picks 0 and 1 give an empty frame, 7 the largest accepted size, and 2 to 6 a size from 1 to
    // 400.
    counts.push_back(static_cast<std::uint16_t>(pick < 2    ? 0
                                                : pick == 7 ? 10000
                                                            : 1 + rng() % 400));
  }
  return counts;
}

TEST(RtpsimInputPaths, FileAndPipeGiveTheSameRun) {
  // At one frame per packet this makes 70,000 packets, more than the 65,536 values of a 16-bit
  // sequence number.
  const std::string manySmall = frames(std::vector<std::uint16_t>(70'000, 1));
  // In the last case two 8-word frames take 20 bytes each, so keeping 30 leaves the second its
  // 4-byte header and 6 of its 16 data bytes.
  const Case cases[] = {
      {"heavy reordering", randomProfile(97, 3000, 1), frames(randomCounts(600, 2)), "1", ""},
      {"heavy reordering, two frames per packet", randomProfile(89, 5000, 3),
       frames(randomCounts(601, 4)), "2", "7"},
      // Every slot of a cycle arrives at 100 or at a slot start.
      {"ties", "100 80 60 40 20 0 0 20", frames(std::vector<std::uint16_t>(300, 8)), "1", ""},
      {"ties, two frames per packet", "80 40 0 40", frames(std::vector<std::uint16_t>(301, 8)), "2",
       "-3"},
      {"empty frames and empty slots", "30 -1 200 0",
       frames({0, 0, 8, 0, 264, 264, 0, 0, 0, 8, 0, 0, 7}), "2", ""},
      {"delays far longer than the stream", "1000000 999980 -5 2000000",
       frames(randomCounts(500, 5)), "1", ""},
      {"sequence numbers wrap", "0 45 10 -1 90", manySmall, "1", ""},
      {"nothing sent", "10", frames({0, 0, 0}), "1", ""},
      {"empty input", "10", "", "2", ""},
      {"stray byte at the end", "10 0", frames({8, 8, 8}) + "\x21", "1", ""},
      {"bad frame late in the stream", "10", frames(randomCounts(300, 6)) + "\x20\x6B\x00\x00", "1",
       ""},
      {"cut short inside a frame", "10", frames({8, 8}).substr(0, 30), "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome file = runThrough(c, false);
    const Outcome pipe = runThrough(c, true);
    // Without the signal checks, two runs that crashed alike could compare equal.
    EXPECT_EQ(file.result.termSignal, 0);
    EXPECT_EQ(pipe.result.termSignal, 0);
    EXPECT_EQ(file.result.exitStatus, pipe.result.exitStatus);
    EXPECT_EQ(file.result.err, pipe.result.err);
    EXPECT_EQ(file.result.out, "");
    EXPECT_EQ(pipe.result.out, "");
    EXPECT_TRUE(file.trace == pipe.trace);
    EXPECT_TRUE(file.output == pipe.output);
    // Even a run that sends nothing writes the trace's header line, so this catches two empty
    // strings that would match.
    if (file.result.exitStatus == 0) {
      EXPECT_GT(file.trace.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace rtpsim
