// Reads back what rtpsim wrote: for a stream with losses, reordering, empty
// frames and frames of every size, the packet file must hold exactly the
// frames that the trace says arrived, in arrival order (ties in sending
// order), each with its trace line's rcvTime, rtpSeqNo and rtpTs and its
// input bytes unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// Builds one stream of 600 frames and runs the program on it for each pairing of two packet sizes
// and three offsets. After a run, parseTrace reads the trace, the arrived lines are sorted by
// time, and the packet file is walked record by record against them, with le32 and be decoding the
// header fields. The trace tells which records to expect, and the input frames supply their data
// bytes.
const std::string kExe = RTPSIM_EXE;

struct TraceLine {
  std::uint32_t frameId;
  std::uint32_t rtpSeqNo;
  std::uint32_t rtpTs;
  long long rcvTime;  // -1 when lost
  std::uint32_t size;
};

std::vector<TraceLine> parseTrace(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "# frameId;rtpSeqNo;rtpTs;rcvTime;size");
  std::vector<TraceLine> lines;
  while (std::getline(in, line)) {
    TraceLine t{};
    char extra = 0;
    // The trailing %c is there to catch excess: a well-formed line converts five fields, one with
    // anything after the size converts six, and a broken one fewer.
    EXPECT_EQ(std::sscanf(line.c_str(), "%u;%u;%u;%lld;%u%c", &t.frameId, &t.rtpSeqNo, &t.rtpTs,
                          &t.rcvTime, &t.size, &extra),
              5)
        << line;
    lines.push_back(t);
  }
  return lines;
}

// Starts at the highest byte, so 3C 00 00 00 gives 60. The cast keeps bytes from 0x80 up from
// being sign-extended over the higher bits. The caller must make sure that four bytes are there.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

std::uint32_t be(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

TEST(RtpsimReadBack, PacketFileMatchesTraceAndInput) {
  // Frames of many sizes, runs of empty frames, the largest frame.
  std::vector<std::string> frames;
  std::uint32_t seed = 7;
  for (int i = 0; i < 600; ++i) {
    // Unsigned arithmetic wraps at 2^32, so each run of the test gets the same stream. The size
    // uses the upper half because the low bits of such a generator repeat after few steps.
    seed = seed * 1103515245u + 12345u;
    std::size_t n = (seed >> 16) % 300;
    if (i % 7 == 3 || (i >= 200 && i < 211)) {
      n = 0;
    }
    if (i == 50) {
      n = 10000;
    }
    frames.push_back(test::g192FrameOfSize(n, seed));
  }
  std::string input;
  for (const std::string& f : frames) {
    input += f;
  }
  // Losses, a burst, and delays large enough to reorder packets.
  const std::string profile = "60 -1 200 20 -5 -5 90 0 140 35 400 10";

  for (const char* framesPerPacket : {"1", "2"}) {
    for (const char* offset : {"0", "5", "-3"}) {
      SCOPED_TRACE(std::string("frames per packet ") + framesPerPacket + ", offset " + offset);
      test::TempDir dir;
      test::writeFile(dir / "p.txt", profile);
      test::writeFile(dir / "in.g192", input);
      const test::ProcessResult result =
          test::runProcess({kExe, dir / "p.txt", dir / "in.g192", dir / "out.rtp",
                            dir / "trace.txt", framesPerPacket, offset});
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "");

      const std::vector<TraceLine> trace = parseTrace(test::readFile(dir / "trace.txt"));
      std::vector<TraceLine> arrived;
      std::size_t lost = 0;
      for (const TraceLine& t : trace) {
        ASSERT_LT(t.frameId, frames.size());
        EXPECT_EQ(t.rtpTs, 20 * t.frameId);
        // The division rounds down: 299 data words give 37.
        EXPECT_EQ(t.size, (frames[t.frameId].size() - 4) / 2 / 8);
        if (t.rcvTime < 0) {
          ++lost;
        } else {
          arrived.push_back(t);
        }
      }
      EXPECT_GT(lost, 0u);
      // The trace is in sending order, and a stable sort keeps that order among equal arrival
      // times.
      std::stable_sort(arrived.begin(), arrived.end(), [](const TraceLine& a, const TraceLine& b) {
        return a.rcvTime < b.rcvTime;
      });
      // is_sorted passes the later line as `a`, so the order breaks where a frame arrives before
      // its predecessor. Lost lines are left out, or their -1 would count as reordering.
      EXPECT_FALSE(std::is_sorted(trace.begin(), trace.end(),
                                  [](const TraceLine& a, const TraceLine& b) {
                                    return a.rcvTime >= 0 && b.rcvTime >= 0 &&
                                           a.rcvTime < b.rcvTime;
                                  }))
          << "no reordering in this case";

      const std::string out = test::readFile(dir / "out.rtp");
      std::size_t pos = 0;
      for (const TraceLine& t : arrived) {
        const std::string& frame = frames[t.frameId];
        // Must come before the reads below, which index into this record without checks of their
        // own.
        ASSERT_LE(pos + 20 + frame.size(), out.size()) << "frame " << t.frameId;
        // A 264-word frame gives 264 + 14 = 278. The first two fields are low byte first, the
        // later ones high byte first.
        EXPECT_EQ(le32(out, pos), (frame.size() - 4) / 2 + 14) << "frame " << t.frameId;
        EXPECT_EQ(le32(out, pos + 4), t.rcvTime) << "frame " << t.frameId;
        EXPECT_EQ(be(out, pos + 8, 2), 0x1600u) << "frame " << t.frameId;
        EXPECT_EQ(be(out, pos + 10, 2), t.rtpSeqNo) << "frame " << t.frameId;
        EXPECT_EQ(be(out, pos + 12, 4), t.rtpTs) << "frame " << t.frameId;
        EXPECT_EQ(be(out, pos + 16, 4), 0u) << "frame " << t.frameId;
        EXPECT_EQ(out.compare(pos + 20, frame.size(), frame), 0) << "frame " << t.frameId;
        pos += 20 + frame.size();
      }
      // Rules out extra bytes after the last expected record.
      EXPECT_EQ(pos, out.size());
    }
  }
}

}  // namespace
}  // namespace rtpsim
