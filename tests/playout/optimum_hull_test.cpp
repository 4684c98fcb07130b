// The optimum against trying every choice of playout delays on tiny
// traces, and against the algorithms on larger ones.
#include "playout/optimum_hull.h"

#include <gtest/gtest.h>

#include <random>

#include "playout/playout_engine.h"
#include "playout/segments.h"
#include "tests/playout/playout_recorder.h"

namespace rtpsim::playout {
namespace {

using test::Line;

// A lost frame counts in frames but leaves no delay, so it adds to the cost of a segment's playout
// delay and never to its late frames.
struct Segment {
  std::uint64_t frames = 0;
  std::vector<std::int32_t> delays;  // of the arrived frames
};

std::vector<Segment> segmentsOf(const std::vector<Line>& lines, std::uint64_t segmentFrames) {
  std::vector<Segment> segments;
  Segmenter segmenter(segmentFrames);
  SentFrames frames;
  for (const report::TraceFrame& line : test::traceFrames(lines)) {
    SentFrame frame;
    EXPECT_EQ(frames.add(line, frame), "");
    // The segmenter has to report a new segment at the very first frame, because back() on an
    // empty vector is undefined.
    if (segmenter.add(frame)) {
      segments.emplace_back();
    }
    ++segments.back().frames;
    if (!frame.lost) {
      segments.back().delays.push_back(frame.delay);
    }
  }
  return segments;
}

// Takes a copy, so bruteForce can read the caller's segments unchanged whatever addSegment does
// with the delays it is handed.
OptimumHull hullOf(std::vector<Segment> segments) {
  OptimumHull hull;
  for (Segment& s : segments) {
    hull.addSegment(s.frames, s.delays);
  }
  hull.finish();
  return hull;
}

// 1 and 20 give 20, 27 gives 40; zero and negative delays give 0.
std::int64_t roundUp(std::int32_t delay) {
  return delay <= 0 ? 0 : (delay + 19) / 20 * 20;
}

// Every choice of D_k (0 or ceil20 of an arrived delay) for every segment:
// the cheapest cost for each number of late frames, then the lower convex
// hull of those points.
std::vector<std::pair<std::uint64_t, std::int64_t>> bruteForce(const std::vector<Segment>& all) {
  std::vector<const Segment*> decided;
  for (const Segment& s : all) {
    if (!s.delays.empty()) {
      decided.push_back(&s);
    }
  }
  std::map<std::uint64_t, std::int64_t> cheapest;
  // One digit a segment: 0 stands for D_k = 0, and i for the i-th arrived delay rounded up.
  // Without decided segments the loop still runs once and leaves the single point (0, 0).
  std::vector<std::size_t> choice(decided.size(), 0);
  while (true) {
    std::uint64_t late = 0;
    std::int64_t cost = 0;
    for (std::size_t k = 0; k < decided.size(); ++k) {
      const Segment& s = *decided[k];
      const std::int64_t d = choice[k] == 0 ? 0 : roundUp(s.delays[choice[k] - 1]);
      for (std::int32_t n : s.delays) {
        late += n > d ? 1 : 0;
      }
      cost += static_cast<std::int64_t>(s.frames) * d;
    }
    auto [it, fresh] = cheapest.try_emplace(late, cost);
    it->second = std::min(it->second, cost);
    // Counts up like an odometer: with two delays a digit runs 0, 1, 2, then returns to 0 and
    // carries into the next segment. A carry past the last segment means that every combination
    // was tried.
    std::size_t k = 0;
    while (k < decided.size() && ++choice[k] > decided[k]->delays.size()) {
      choice[k++] = 0;
    }
    if (k == decided.size()) {
      break;
    }
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> hull;
  for (const auto& p : cheapest) {
    while (hull.size() >= 2) {
      const auto& o = hull[hull.size() - 2];
      const auto& a = hull.back();
      const auto turn = static_cast<std::int64_t>(a.first - o.first) * (p.second - o.second) -
                        (a.second - o.second) * static_cast<std::int64_t>(p.first - o.first);
      // A positive turn keeps a, which then lies strictly below the line from o to p; points on
      // the line go too. For (1, 160), (3, 80), (4, 0) the turn is 2 * -160 - -80 * 3 = -80, so
      // (3, 80) is popped.
      if (turn > 0) {
        break;
      }
      hull.pop_back();
    }
    hull.push_back(p);
  }
  return hull;
}

TEST(OptimumHull, IsTheHullOfEveryChoice) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 300; ++trial) {
    // Up to four segments of up to three frames, delays from -20 to 100
    // (ties and rounding to the same multiple of 20 included), some lost.
    std::vector<Line> lines;
    std::uint32_t id = 0;
    const auto frames = static_cast<std::uint32_t>(1 + random() % 10);
    for (std::uint32_t k = 0; k < frames; ++k) {
      // A step of 2 leaves a gap in the ids. As id is at least 1, the receive time below cannot
      // fall under 0 and be taken for the -1 of a lost frame.
      id += random() % 4 == 0 ? 2 : 1;
      const bool lost = random() % 5 == 0;
      const auto delay =
          static_cast<std::int64_t>((random() % 7) * 20 + (random() % 3 == 0 ? 7 : 0));
      lines.push_back({id, lost ? -1 : std::int64_t{20} * id - 20 + delay});
    }
    const std::vector<Segment> segments = segmentsOf(lines, 3);
    const OptimumHull hull = hullOf(segments);
    const auto expected = bruteForce(segments);
    std::vector<std::pair<std::uint64_t, std::int64_t>> got;
    for (const HullVertex& v : hull.vertices()) {
      got.push_back({v.late, static_cast<std::int64_t>(v.cost)});
    }
    // When every frame is lost the hull has no vertices, while bruteForce still returns (0, 0), so
    // the two are not compared.
    if (hull.decidedFrames() == 0) {
      EXPECT_TRUE(got.empty()) << trial;
    } else {
      EXPECT_EQ(got, expected) << trial;
    }
  }
}

TEST(OptimumHull, InterpolatesBetweenVertices) {
  // One segment of 4 frames, delays 10, 30, 30, 50: candidates 0 (4 late),
  // 20 (3), 40 (1), 60 (0); costs 0, 80, 160, 240. (3, 80) lies above the
  // line from (1, 160) to (4, 0) and goes.
  std::vector<std::int32_t> delays = {30, 10, 50, 30};
  OptimumHull hull;
  hull.addSegment(4, delays);
  hull.finish();
  ASSERT_EQ(hull.vertices().size(), 3u);
  EXPECT_EQ(hull.vertices()[1].late, 1u);
  EXPECT_EQ(hull.meanPlayoutDelay(hull.vertices()[1]), 40);
  EXPECT_EQ(hull.meanAt(0), 60);
  // Halfway from (0, 240) to (1, 160) the cost is 200, over 4 frames 50; halfway from (1, 160) to
  // (4, 0) it is 80, so 20. Past the last vertex the mean stays at 0.
  EXPECT_EQ(hull.meanAt(0.5), 50);
  EXPECT_EQ(hull.meanAt(2.5), 20);
  EXPECT_EQ(hull.meanAt(9), 0);
  EXPECT_EQ(OptimumHull().meanAt(0), std::nullopt);
}

// No algorithm, fixed or adaptive, lies below the optimum once its late and
// dropped frames are counted together.
TEST(OptimumHull, BoundsEveryAlgorithm) {
  std::vector<AlgorithmChoice> choices;
  for (const char* name : {"fixed:0", "fixed:60", "fixed:140", "fixed:400", "ewma", "ewma-fast",
                           "min", "spike", "percentile", "percentile:50,20"}) {
    AlgorithmChoice choice;
    ASSERT_TRUE(parseAlgorithm(name, choice));
    choices.push_back(choice);
  }
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    std::vector<Line> lines;
    std::int64_t spike = 0;
    for (std::uint32_t id = 0; id < 6000; ++id) {
      if (random() % 30 == 0) {
        continue;
      }
      // A spike shrinks by 20 a frame, as much as the send times advance, so its frames arrive
      // bunched together but for jitter and gaps; after 30 more listed frames it is gone.
      spike = random() % 500 == 0 ? 600 : std::max<std::int64_t>(0, spike - 20);
      const bool lost = random() % 25 == 0;
      const auto jitter = static_cast<std::int64_t>(random() % 150);
      lines.push_back({id, lost ? -1 : std::int64_t{20} * id + 30 + spike + jitter});
    }
    for (std::uint64_t segmentFrames : {0u, 5u}) {
      PlayoutEngine engine(choices, segmentFrames);
      test::feed(engine, lines);
      const OptimumHull hull = hullOf(segmentsOf(lines, segmentFrames));
      for (std::size_t a = 0; a < choices.size(); ++a) {
        const PlayoutCounts& c = engine.counts(a);
        // The means are comparable only if engine and hull, given the same segment length, decided
        // equally many frames.
        ASSERT_EQ(c.decidedFrames, hull.decidedFrames());
        const double best = *hull.meanAt(static_cast<double>(c.late + c.dropped));
        EXPECT_GE(*meanPlayoutDelay(c), best - 1e-9)
            << algorithmName(choices[a]) << " seed " << seed << " segments " << segmentFrames;
      }
    }
  }
}

}  // namespace
}  // namespace rtpsim::playout
