#include "live/capture_rewrite.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>

#include "tests/capture/capture_test_data.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::Bytes;
using test::Frame;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kT0 = 1796119200LL * 1000000000;  // 2026-12-01T10:00:00Z

// Frame i of a capture: a UDP datagram whose last byte is i.
Bytes frameNumbered(std::uint8_t i) {
  return test::ethernet(test::ipv4(test::udp(5004, 5006, Bytes{0x11, 0x22, i})));
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct Rewritten {
  bool done = false;
  std::string message;
  std::string bytes;  // the output file
  RewriteCounts counts;
  std::vector<CapturedPacket> asked;  // frames not kept
};

// Rewrites `capture` with each frame moved by moves[its last byte].
Rewritten rewrite(const Bytes& capture, const std::vector<std::int64_t>& moves) {
  test::TempDir dir;
  test::writeFile(dir / "in.pcap", text(capture));
  Rewritten r;
  OutputFile output;
  if (!output.open(dir / "out.pcap", "output file", r.message)) {
    return r;
  }
  const PacketMove move = [&](const CapturedPacket& packet) {
    r.asked.push_back(packet);
    return moves.at(packet.frame.back());
  };
  r.done = rewriteCapture(dir / "in.pcap", "in.pcap", output, move, r.counts, r.message) &&
           output.commit(r.message);
  if (r.done) {
    r.bytes = test::readFile(dir / "out.pcap");
  }
  return r;
}

// Moved later, removed, or left: the output holds the records in the order
// of their new times, ties in capture order, in the input's format and
// timestamp resolution.
TEST(CaptureRewrite, WritesEveryRecordInTheOrderOfItsNewTime) {
  for (const bool nanoseconds : {false, true}) {
    SCOPED_TRACE(nanoseconds ? "nanosecond pcap" : "microsecond pcap");
    // Times with a part below the microsecond where the file keeps one.
    const std::int64_t fine = nanoseconds ? 123 : 0;
    std::vector<Frame> in;
    for (std::uint8_t i = 0; i < 6; ++i) {
      in.push_back({kT0 + i * 10 * kMs + fine, frameNumbered(i)});
    }
    in[5].wireLength = 1500;  // cut by the snapshot length
    // Frame 0 goes 30 ms later, a tie with frame 3 that it comes before in
    // the capture; frame 2 is removed; frame 4 goes 5 ms later.
    const Rewritten r =
        rewrite(test::pcapFile(DLT_EN10MB, in, nanoseconds), {30 * kMs, 0, -1, 0, 5 * kMs, 0});
    ASSERT_TRUE(r.done) << r.message;
    std::vector<Frame> expected = {in[1], in[0], in[3], in[4], in[5]};
    expected[1].ns += 30 * kMs;
    expected[3].ns += 5 * kMs;
    EXPECT_EQ(r.bytes, text(test::pcapFile(DLT_EN10MB, expected, nanoseconds)));
    EXPECT_EQ(r.counts.records, 6u);
    EXPECT_EQ(r.counts.removed, 1u);
    EXPECT_EQ(r.counts.mostHeld, 1u);
    ASSERT_EQ(r.asked.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(r.asked[i].linkType, DLT_EN10MB);
      EXPECT_EQ(r.asked[i].timeNs, in[i].ns);
      EXPECT_EQ(r.asked[i].wireLength, i == 5 ? 1500u : in[i].bytes.size());
    }
  }
}

// With nothing moved, the output is the input to the byte.
TEST(CaptureRewrite, NothingMovedIsTheInputAgain) {
  std::vector<Frame> in;
  for (std::uint8_t i = 0; i < 5; ++i) {
    in.push_back({kT0 + (i % 3) * kMs, frameNumbered(0)});
  }
  for (const bool nanoseconds : {false, true}) {
    const Bytes capture = test::pcapFile(DLT_LINUX_SLL, in, nanoseconds);
    const Rewritten r = rewrite(capture, {0});
    ASSERT_TRUE(r.done) << r.message;
    EXPECT_TRUE(r.bytes == text(capture)) << (nanoseconds ? "nanoseconds" : "microseconds");
    EXPECT_EQ(r.counts.mostHeld, 0u);
  }
}

// Memory holds the packets moved past the time reached: with every other
// packet of a millisecond's spacing moved by 10 ms, five at the most.
TEST(CaptureRewrite, HoldsOnlyThePacketsWithinTheLargestMove) {
  std::vector<Frame> in;
  std::vector<std::int64_t> moves;
  for (std::size_t i = 0; i < 200; ++i) {
    in.push_back({kT0 + static_cast<std::int64_t>(i) * kMs,
                  frameNumbered(static_cast<std::uint8_t>(i % 2))});
  }
  const Rewritten r = rewrite(test::pcapFile(DLT_EN10MB, in), {10 * kMs, 0});
  ASSERT_TRUE(r.done) << r.message;
  EXPECT_EQ(r.counts.mostHeld, 5u);
  std::vector<Frame> expected = in;
  for (std::size_t i = 0; i < in.size(); i += 2) {
    expected[i].ns += 10 * kMs;
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Frame& a, const Frame& b) { return a.ns < b.ns; });
  EXPECT_EQ(r.bytes, text(test::pcapFile(DLT_EN10MB, expected)));
}

// A capture whose clock steps back keeps its records where they are: a
// record is never put before those already written.
TEST(CaptureRewrite, ARecordWhoseTimeGoesBackStaysAfterThoseWritten) {
  const std::vector<Frame> in = {{kT0 + 100 * kMs, frameNumbered(0)},
                                 {kT0 + 50 * kMs, frameNumbered(1)},
                                 {kT0 + 60 * kMs, frameNumbered(2)},
                                 {kT0 + 120 * kMs, frameNumbered(0)}};
  // Frame 2 goes to 70 ms, still before the 100 ms reached: written at
  // once, with its new time.
  const Rewritten r = rewrite(test::pcapFile(DLT_EN10MB, in), {0, 0, 10 * kMs});
  ASSERT_TRUE(r.done) << r.message;
  std::vector<Frame> expected = in;
  expected[2].ns += 10 * kMs;
  EXPECT_EQ(r.bytes, text(test::pcapFile(DLT_EN10MB, expected)));
}

TEST(CaptureRewrite, AFileThatIsNoCaptureOrIsCutShortIsRefused) {
  Bytes cut = test::pcapFile(DLT_EN10MB, {{kT0, frameNumbered(0)}, {kT0 + kMs, frameNumbered(0)}});
  cut.resize(cut.size() - 3);
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(100, 'x'),
       "cannot read capture: in.pcap: The file isn't a capture file in a known format"},
      {cut, "cannot read capture: in.pcap: Less data was read than was expected"},
  };
  for (const auto& [capture, message] : cases) {
    const Rewritten r = rewrite(capture, {0});
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.message, message);
  }
}

}  // namespace
}  // namespace rtpsim
