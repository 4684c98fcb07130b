// The playout rule on small traces worked out by hand: when each segment
// is decided and with what delay, and what the timeline plays.
#include "playout/playout_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <utility>

#include "playout/optimum_hull.h"
#include "playout/segment_log.h"
#include "playout/segments.h"
#include "tests/playout/playout_recorder.h"

namespace rtpsim::playout {
namespace {

using test::Line;

AlgorithmChoice algorithm(const std::string& name) {
  AlgorithmChoice choice;
  EXPECT_TRUE(parseAlgorithm(name, choice)) << name;
  return choice;
}

struct Case {
  const char* name;
  std::string algorithm;
  std::uint64_t segmentFrames;
  std::vector<Line> lines;
  // The log rows (segment,firstFrame,frames,decidedAt,playoutDelay,lost,
  // late,dropped,inserted) and the periods played.
  std::vector<std::string> rows;
  std::vector<std::string> periods;
};

// percentile:100,1 makes the estimate the delay of the latest arrival,
// so that the rule itself shows.
const std::vector<Case> kCases = {
    // Segments of 3: the second sees delay 100 and decides 100, the rise of
    // 60 is played as three concealment frames before frame 3.
    {"a delay step up inserts",
     "percentile:100,1",
     3,
     {{0, 40}, {1, 60}, {2, 80}, {3, 160}, {4, 180}, {5, 200}},
     {"0,0,3,40,40,0,0,0,0", "1,3,3,160,100,0,0,0,3"},
     {"F0", "F1", "F2", "C3", "F3", "F4", "F5"}},
    // A fall of 60 inside a talkspurt: frames 3 to 5 fall due before frame
    // 2 has finished and are dropped; frame 3 arrives with frame 0 (both at
    // 100) and is processed after it, being sent later.
    {"a delay step down drops",
     "percentile:100,1",
     3,
     {{0, 100}, {1, 120}, {2, 140}, {3, 100}, {4, 120}, {5, 140}, {6, 160}, {7, 180}, {8, 200}},
     {"0,0,3,100,100,0,0,0,0", "1,3,3,100,40,0,0,3,0", "2,6,3,160,40,0,0,0,0"},
     {"F0", "F1", "F2", "F6", "F7", "F8"}},
    // The silence of two periods before frame 4 allows a fall from 100 to
    // 60 only, not to 20: the second talkspurt starts right where the first
    // ended. Frame 4 arrives with frame 0, after it.
    {"a short silence limits a decrease",
     "percentile:100,1",
     0,
     {{0, 100}, {1, 120}, {4, 100}, {5, 120}},
     {"0,0,2,100,100,0,0,0,0", "1,4,2,100,60,0,0,0,0"},
     {"F0", "F1", "F4", "F5"}},
    // A long silence absorbs the whole fall: seven periods of silence.
    {"a long silence absorbs a decrease",
     "percentile:100,1",
     0,
     {{0, 60}, {1, 80}, {10, 240}, {11, 260}},
     {"0,0,2,60,60,0,0,0,0", "1,10,2,240,40,0,0,0,0"},
     {"F0", "F1", "S7", "F10", "F11"}},
    // The first frame is lost: the segment is decided by frame 1 (arriving
    // at 70, delay 50), and frame 0 takes the first period as an erasure.
    {"a talkspurt whose first frame is lost",
     "percentile:100,1",
     0,
     {{0, -1}, {1, 70}, {2, 90}},
     {"0,0,3,70,60,1,0,0,0"},
     {"E", "F1", "F2"}},
    // The second talkspurt arrives first: its first arrival decides the
    // first talkspurt too, from the same estimate (20) without the frame in
    // hand; the first talkspurt's frames then come late.
    {"a later talkspurt arriving first",
     "percentile:100,1",
     0,
     {{0, 300}, {1, 320}, {5, 120}, {6, 140}},
     {"0,0,2,120,20,0,2,0,0", "1,5,2,120,20,0,0,0,0"},
     {"E", "E", "S3", "F5", "F6"}},
    // Two frames a packet: the second frame of packet 1 arrives 15 before
    // its own sending time (delay -15). Packet 1 (at 45) comes before
    // packet 0 (at 50), its frames in sending order; its first frame (delay
    // 5) decides 20, which frames 0 and 1 miss.
    {"two frames per packet",
     "percentile:100,1",
     0,
     {{0, 50, 0}, {1, 50, 0}, {2, 45, 1}, {3, 45, 1}},
     {"0,0,4,45,20,0,2,0,0"},
     {"E", "E", "F2", "F3"}},
    // A wholly lost segment plays with the delay before it; one before the
    // first decided segment is not played at all.
    {"wholly lost segments",
     "percentile:100,1",
     2,
     {{0, -1}, {1, -1}, {2, 80}, {3, 100}, {4, -1}, {5, -1}, {6, 160}, {7, 180}},
     {"0,0,2,,,2,0,0,0", "1,2,2,80,40,0,0,0,0", "2,4,2,,,2,0,0,0", "3,6,2,160,40,0,0,0,0"},
     {"F2", "F3", "E", "E", "F6", "F7"}},
    // fixed:D takes D for every segment, unrounded: frames later than 50
    // are late, none is dropped or inserted.
    {"fixed",
     "fixed:50",
     0,
     {{0, 30}, {1, 80}, {2, 91}, {3, -1}, {6, 170}},
     {"0,0,4,30,50,1,2,0,0", "1,6,1,170,50,0,0,0,0"},
     {"F0", "E", "E", "E", "S2", "F6"}},
    // min, a segment a frame: the smallest delay since the arrival that
    // made the last decisions, 60 for frame 1 (frame 0's 20 no longer
    // counts) and 40 for frame 2, plus four times ewma's variation (0.080
    // and 0.119): 80 and 60. The rise inserts three concealment frames, the
    // fall drops frame 2.
    {"min restarts after each decision",
     "min",
     1,
     {{0, 20}, {1, 80}, {2, 80}},
     {"0,0,1,20,20,0,0,0,0", "1,1,1,80,80,0,0,0,3", "2,2,1,80,60,0,0,1,0"},
     {"F0", "C3", "F1"}},
};

TEST(PlayoutEngine, PlaysTheHandWorkedTraces) {
  for (const Case& c : kCases) {
    test::Recorder recorder;
    PlayoutEngine engine({algorithm(c.algorithm)}, c.segmentFrames, &recorder);
    test::feed(engine, c.lines);
    std::vector<std::string> rows;
    for (const SegmentRow& row : recorder.rows) {
      std::string text = segmentLogRow(row);
      text.pop_back();
      rows.push_back(text);
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(recorder.periods, c.periods) << c.name;
    EXPECT_EQ(engine.held(), 0u) << c.name;
  }
}

// A random trace: one frame in 40 empty (a new talkspurt), 5 % lost,
// delays from 20 to 400, and a long run of losses.
std::vector<Line> randomTrace(std::uint32_t frames, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Line> lines;
  for (std::uint32_t id = 0; id < frames; ++id) {
    if (random() % 40 == 0) {
      continue;
    }
    const bool lost = random() % 20 == 0 || (id > frames / 2 && id < frames / 2 + 5000);
    lines.push_back(
        {id, lost ? -1 : std::int64_t{20} * id + 20 + static_cast<std::int64_t>(random() % 381)});
  }
  return lines;
}

// Memory stays with the frames in flight, however long the trace and its
// runs of losses; the last frame's arrival is still to come at the end.
TEST(PlayoutEngine, HoldsOnlyTheFramesInFlight) {
  PlayoutEngine engine({algorithm("spike")}, 0);
  SentFrames frames;
  std::string message;
  std::size_t most = 0;
  for (const report::TraceFrame& line : test::traceFrames(randomTrace(200000, 1))) {
    SentFrame frame;
    ASSERT_EQ(frames.add(line, frame), "");
    ASSERT_TRUE(engine.add(frame, message));
    most = std::max(most, engine.held());
  }
  ASSERT_TRUE(engine.finish(message));
  EXPECT_LE(most, 25u);  // 400 ms of delay is 20 frames
  EXPECT_EQ(engine.held(), 0u);
}

// Algorithms run side by side play as each does alone.
TEST(PlayoutEngine, RunsAlgorithmsSideBySideAsAlone) {
  const std::vector<std::string> names = {"fixed:100", "ewma",  "ewma-fast",
                                          "min",       "spike", "percentile:95,50"};
  std::vector<AlgorithmChoice> choices;
  for (const std::string& name : names) {
    choices.push_back(algorithm(name));
  }
  const std::vector<Line> lines = randomTrace(20000, 2);
  for (std::uint64_t segmentFrames : {0u, 7u}) {
    PlayoutEngine together(choices, segmentFrames);
    test::feed(together, lines);
    for (std::size_t a = 0; a < choices.size(); ++a) {
      PlayoutEngine alone({choices[a]}, segmentFrames);
      test::feed(alone, lines);
      const PlayoutCounts& x = together.counts(a);
      const PlayoutCounts& y = alone.counts(0);
      EXPECT_EQ(x.late, y.late) << names[a];
      EXPECT_EQ(x.dropped, y.dropped) << names[a];
      EXPECT_EQ(x.inserted, y.inserted) << names[a];
      EXPECT_EQ(x.segments, y.segments) << names[a];
      EXPECT_TRUE(x.delayFrames == y.delayFrames) << names[a];
      EXPECT_EQ(x.maxPlayoutDelay, y.maxPlayoutDelay) << names[a];
    }
  }
}

// Frames given a batch at a time play as they do one by one, with a sink
// and without: the same figures, periods and log rows, and the frames held
// back to those in flight after each batch.
TEST(PlayoutEngine, PlaysBatchesAsFrameByFrame) {
  const std::vector<std::string> names = {"spike", "fixed:100", "ewma",
                                          "min",   "ewma-fast", "percentile:95,50"};
  std::vector<AlgorithmChoice> choices;
  for (const std::string& name : names) {
    choices.push_back(algorithm(name));
  }
  std::vector<SentFrame> frames;
  SentFrames reader;
  for (const report::TraceFrame& line : test::traceFrames(randomTrace(20000, 3))) {
    ASSERT_EQ(reader.add(line, frames.emplace_back()), "");
  }
  for (std::uint64_t segmentFrames : {0u, 7u}) {
    test::Recorder oneByOne;
    PlayoutEngine single(choices, segmentFrames, &oneByOne);
    PlayoutEngine singleCounted(choices, segmentFrames);
    std::string message;
    for (const SentFrame& frame : frames) {
      ASSERT_TRUE(single.add(frame, message));
      ASSERT_TRUE(singleCounted.add(frame, message));
    }
    ASSERT_TRUE(single.finish(message));
    ASSERT_TRUE(singleCounted.finish(message));
    for (std::size_t batch : {1u, 7u, 256u, 20000u}) {
      test::Recorder recorder;
      PlayoutEngine batched(choices, segmentFrames, &recorder);
      PlayoutEngine counted(choices, segmentFrames);
      std::size_t most = 0;
      for (std::size_t k = 0; k < frames.size(); k += batch) {
        const std::span<const SentFrame> part(frames.data() + k,
                                              std::min(batch, frames.size() - k));
        ASSERT_TRUE(batched.add(part, message));
        ASSERT_TRUE(counted.add(part, message));
        most = std::max(most, counted.held());
      }
      ASSERT_TRUE(batched.finish(message));
      ASSERT_TRUE(counted.finish(message));
      const std::string name =
          std::to_string(batch) + " a batch, segment " + std::to_string(segmentFrames);
      EXPECT_LE(most, 25u + std::min<std::size_t>(batch, frames.size())) << name;
      EXPECT_EQ(counted.held(), 0u) << name;
      EXPECT_EQ(recorder.periods, oneByOne.periods) << name;
      EXPECT_EQ(recorder.arrivals, oneByOne.arrivals) << name;
      ASSERT_EQ(recorder.rows.size(), oneByOne.rows.size()) << name;
      for (std::size_t r = 0; r < recorder.rows.size(); ++r) {
        EXPECT_EQ(segmentLogRow(recorder.rows[r]), segmentLogRow(oneByOne.rows[r])) << name;
      }
      for (std::size_t a = 0; a < choices.size(); ++a) {
        for (const auto& [x, y] : {std::pair{&batched.counts(a), &single.counts(a)},
                                   std::pair{&counted.counts(a), &singleCounted.counts(a)}}) {
          EXPECT_EQ(x->late, y->late) << names[a] << " " << name;
          EXPECT_EQ(x->dropped, y->dropped) << names[a] << " " << name;
          EXPECT_EQ(x->inserted, y->inserted) << names[a] << " " << name;
          EXPECT_EQ(x->segments, y->segments) << names[a] << " " << name;
          EXPECT_TRUE(x->delayFrames == y->delayFrames) << names[a] << " " << name;
          EXPECT_EQ(x->maxPlayoutDelay, y->maxPlayoutDelay) << names[a] << " " << name;
        }
      }
    }
  }
}

// The engine gives the hull each segment with the delays of its arrived
// frames, as the segments cut from the trace alone have them, batch by
// batch as frame by frame.
TEST(PlayoutEngine, FeedsTheHullEverySegment) {
  std::vector<SentFrame> frames;
  SentFrames reader;
  for (const report::TraceFrame& line : test::traceFrames(randomTrace(20000, 4))) {
    ASSERT_EQ(reader.add(line, frames.emplace_back()), "");
  }
  for (std::uint64_t segmentFrames : {0u, 1u, 7u}) {
    OptimumHull expected;
    Segmenter segmenter(segmentFrames);
    std::uint64_t sent = 0;
    std::vector<std::int32_t> delays;
    for (const SentFrame& frame : frames) {
      if (segmenter.add(frame) && sent > 0) {
        expected.addSegment(sent, delays);
        sent = 0;
        delays.clear();
      }
      ++sent;
      if (!frame.lost) {
        delays.push_back(frame.delay);
      }
    }
    expected.addSegment(sent, delays);
    expected.finish();
    for (std::size_t batch : {1u, 256u}) {
      OptimumHull hull;
      PlayoutEngine engine({algorithm("spike")}, segmentFrames, nullptr, &hull);
      std::string message;
      for (std::size_t k = 0; k < frames.size(); k += batch) {
        ASSERT_TRUE(engine.add(
            std::span<const SentFrame>(frames.data() + k, std::min(batch, frames.size() - k)),
            message));
      }
      ASSERT_TRUE(engine.finish(message));
      hull.finish();
      const std::string name =
          "segments of " + std::to_string(segmentFrames) + ", batches of " + std::to_string(batch);
      EXPECT_EQ(hull.decidedFrames(), expected.decidedFrames()) << name;
      ASSERT_EQ(hull.vertices().size(), expected.vertices().size()) << name;
      for (std::size_t v = 0; v < hull.vertices().size(); ++v) {
        EXPECT_EQ(hull.vertices()[v].late, expected.vertices()[v].late) << name << " vertex " << v;
        EXPECT_TRUE(hull.vertices()[v].cost == expected.vertices()[v].cost)
            << name << " vertex " << v;
      }
    }
  }
}

}  // namespace
}  // namespace rtpsim::playout
