// The trace's lines as the playout takes them, and the segments they make.
#include "playout/playout_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playout/segments.h"
#include "tests/support/test_support.h"

namespace rtpsim::playout {
namespace {

// A negative rcvTime makes the line a lost one. rtpTs is passed on its own, not worked out from
// frameId, so that tests can wrap it or make it wrong.
report::TraceFrame line(std::uint32_t frameId, std::uint32_t rtpTs, std::int64_t rcvTime) {
  report::TraceFrame f;
  f.frameId = frameId;
  f.rtpTs = rtpTs;
  f.lost = rcvTime < 0;
  f.rcvTime = f.lost ? 0 : static_cast<std::uint32_t>(rcvTime);
  return f;
}

TEST(PlayoutTrace, CountsTimesOnPastTheWrap) {
  SentFrames frames;
  SentFrame f;
  // Frame 214748364 is sent at 4294967280, just before 2^32; the next is
  // sent at 2^32 + 4 with rtpTs 4, and arrives at 2^32 + 34.
  ASSERT_EQ(frames.add(line(214748364, 4294967280u, 4294967290u), f), "");
  EXPECT_EQ(f.delay, 10);
  EXPECT_TRUE(f.startsTalkspurt);
  ASSERT_EQ(frames.add(line(214748365, 4, 34), f), "");
  EXPECT_EQ(f.sendTime, 4294967300);
  EXPECT_EQ(f.delay, 30);
  EXPECT_EQ(f.arrival, 4294967330);
  EXPECT_FALSE(f.startsTalkspurt);
  EXPECT_EQ(f.line, 1u);
  // Frame 214748366 is skipped, and that gap alone starts a talkspurt, even though the frame after
  // it is lost. Its send time, 20 * 214748367, is 2^32 + 44, hence rtpTs 44.
  ASSERT_EQ(frames.add(line(214748367, 44, -1), f), "");
  EXPECT_TRUE(f.lost);
  EXPECT_TRUE(f.startsTalkspurt);
}

TEST(PlayoutTrace, RefusesLinesItCannotPlay) {
  struct Row {
    report::TraceFrame line;
    const char* reason;
  };
  // Each row follows an accepted frame 5. The ids may neither repeat nor go back, and the last row
  // arrives 21 before its rtpTs, one more than the 20 still allowed.
  const Row rows[] = {
      {line(5, 100, 130), "frameId 5 is not above the 5 of the line before it"},
      {line(4, 80, 130), "frameId 4 is not above the 5 of the line before it"},
      {line(6, 100, 130), "rtpTs 100 is not 20 times frameId 6 (modulo 2^32)"},
      {line(6, 120, 99), "rcvTime 99 is more than one frame period before rtpTs 120"},
  };
  for (const Row& row : rows) {
    SentFrames frames;
    SentFrame f;
    // SentFrames remembers the line before, so each row starts with a new one and no row depends
    // on another's refusal.
    ASSERT_EQ(frames.add(line(5, 100, 130), f), "");
    EXPECT_EQ(frames.add(row.line, f), row.reason);
  }
  SentFrames frames;
  SentFrame f;
  EXPECT_EQ(frames.add(line(6, 120, 100), f), "");  // 20 before: the second of a packet
  EXPECT_EQ(f.delay, -20);
}

TEST(PlayoutTrace, NamesTheLineOfAFault) {
  rtpsim::test::TempDir dir;
  rtpsim::test::writeFile(dir / "t.txt",
                          "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n0;0;0;50;33\n2;1;40;90;33\n"
                          "1;2;20;70;33\n");
  PlayoutTrace trace;
  std::string message;
  ASSERT_TRUE(trace.open(dir / "t.txt", message));
  SentFrame f;
  EXPECT_EQ(trace.next(f, message), report::TraceReader::Step::frame);
  EXPECT_EQ(trace.next(f, message), report::TraceReader::Step::frame);
  EXPECT_EQ(trace.next(f, message), report::TraceReader::Step::fault);
  EXPECT_EQ(message, "malformed trace file: " + (dir / "t.txt") +
                         ":4: frameId 1 is not above the 2 of the line before it");
}

// Lines read many at a time come as they do one by one; a line refused
// within a block ends the frames before it, and the next call names it.
TEST(PlayoutTrace, ReadsBlocksAsLineByLine) {
  rtpsim::test::TempDir dir;
  std::string text = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
  for (std::uint32_t id = 0; id < 600; ++id) {
    const std::uint32_t frameId = id == 300 ? 299 : id;  // line 302 goes back
    text += std::to_string(frameId) + ";" + std::to_string(id) + ";" +
            std::to_string(20 * frameId) + ";" +
            (id % 9 == 0 ? std::string("-1") : std::to_string(20 * frameId + 60 + id % 50)) +
            ";33\n";
  }
  rtpsim::test::writeFile(dir / "t.txt", text);
  const std::string fault = "malformed trace file: " + (dir / "t.txt") +
                            ":302: frameId 299 is not above the 299 of the line before it";
  std::vector<SentFrame> oneByOne;
  {
    PlayoutTrace trace;
    std::string message;
    ASSERT_TRUE(trace.open(dir / "t.txt", message));
    SentFrame f;
    report::TraceReader::Step step;
    while ((step = trace.next(f, message)) == report::TraceReader::Step::frame) {
      oneByOne.push_back(f);
    }
    EXPECT_EQ(step, report::TraceReader::Step::fault);
    EXPECT_EQ(message, fault);
  }
  // Ids 0 to 299 come before the fault, lost ones included.
  ASSERT_EQ(oneByOne.size(), 300u);
  // The fault falls at a different place for each size: 300 frames are 42 blocks of 7 and 6 more,
  // or one block of 256 and 44 more, while 1000 is more than the whole file holds.
  for (std::size_t size : {1u, 7u, 256u, 1000u}) {
    PlayoutTrace trace;
    std::string message;
    ASSERT_TRUE(trace.open(dir / "t.txt", message));
    std::vector<SentFrame> block(size);
    std::vector<SentFrame> read;
    std::size_t count = 0;
    report::TraceReader::Step step;
    while ((step = trace.next(block, count, message)) == report::TraceReader::Step::frame) {
      // A block may come back partly filled, but not with a count of 0 while the step is still
      // frame, or a caller's loop might not end.
      ASSERT_GE(count, 1u) << size;
      ASSERT_LE(count, size) << size;
      // Only the first count entries belong to this call; those behind them may be left from an
      // earlier one.
      read.insert(read.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(step, report::TraceReader::Step::fault) << size;
    EXPECT_EQ(message, fault) << size;
    // Has to stop on failure, since the loop below indexes both vectors by the same k.
    ASSERT_EQ(read.size(), oneByOne.size()) << size;
    for (std::size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(read[k].line, oneByOne[k].line) << size << " " << k;
      EXPECT_EQ(read[k].frameId, oneByOne[k].frameId) << size << " " << k;
      EXPECT_EQ(read[k].lost, oneByOne[k].lost) << size << " " << k;
      EXPECT_EQ(read[k].arrival, oneByOne[k].arrival) << size << " " << k;
      EXPECT_EQ(read[k].startsTalkspurt, oneByOne[k].startsTalkspurt) << size << " " << k;
    }
  }
}

TEST(Segments, CutsTalkspurtsEveryNFrames) {
  SentFrames frames;
  Segmenter segmenter(2);
  std::vector<std::string> heads;
  for (std::uint32_t id : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u}) {
    SentFrame f;
    ASSERT_EQ(frames.add(line(id, 20 * id, 20 * id + 50), f), "");
    // add is true for a frame that opens a segment, and head then describes that segment. The
    // frame must have gone through frames.add first, which fills in f.
    if (segmenter.add(f)) {
      const SegmentHead& h = segmenter.head();
      heads.push_back(std::to_string(h.index) + ":" + std::to_string(h.firstFrame) +
                      (h.startsTalkspurt ? " talkspurt" : "") + " gap " + std::to_string(h.gap));
    }
  }
  // Frames 0 to 4 are cut into 0-1, 2-3 and a short segment with 4 alone. Frames 5 and 6 are
  // absent, so 7 starts a talkspurt after a gap of 2 * 20 = 40, and the cutting starts afresh
  // there while the index runs on.
  EXPECT_EQ(heads, (std::vector<std::string>{"0:0 talkspurt gap 0", "1:2 gap 0", "2:4 gap 0",
                                             "3:7 talkspurt gap 40", "4:9 gap 0"}));
  EXPECT_EQ(segmenter.talkspurts(), 2u);
}

}  // namespace
}  // namespace rtpsim::playout
