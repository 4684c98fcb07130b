// The optimum: the exact lower convex hull of (late frames, mean playout
// delay) over all per-segment choices of D_k made with hindsight, each D_k
// 0 or ceil20 of one of its segment's arrived delays, a frame being late
// when its delay exceeds D_k; the no-overlap rule and dropping are left
// out, and a segment costs its sent frames times D_k. No per-segment
// playout algorithm whose delays are multiples of 20 lies below it, its
// late and dropped frames counted together.
//
// It is the Minkowski sum of each segment's own lower hull: all their edges
// sorted by slope, O(frames log frames) in time. Edges alike (the same
// cost for the same late frames, as segments of equal length with equal
// delays have) are counted together as they come, so memory is 48 bytes
// at most for each distinct kind of edge, and only the kinds are sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rtpsim::playout {

// A vertex of the hull.
struct HullVertex {
  std::uint64_t late = 0;      // late frames
  unsigned __int128 cost = 0;  // the sum of D_k over the sent frames of the decided segments
};

class OptimumHull {
 public:
  // A segment of `frames` sent frames whose arrived frames have `delays`
  // (at least one; reordered here). A segment with none takes no decision
  // and is left out.
  void addSegment(std::uint64_t frames, std::vector<std::int32_t>& delays);

  // After the last segment: builds the vertices.
  void finish();

  // The vertices from no late frame (the largest cost) to the most (cost 0
  // when every segment may take 0), late strictly rising and cost strictly
  // falling; empty when no segment was added.
  const std::vector<HullVertex>& vertices() const { return vertices_; }

  // The sent frames of the segments added: the mean's denominator.
  std::uint64_t decidedFrames() const { return decidedFrames_; }

  // The mean playout delay of a vertex.
  double meanPlayoutDelay(const HullVertex& vertex) const;

  // The hull's mean playout delay at `late` late frames, linear between
  // vertices and that of the last beyond it; none when no segment was added.
  std::optional<double> meanAt(double late) const;

 private:
  // Edges of the segments' hulls from a playout delay down to a smaller
  // one, all alike: each lowers the cost by `cost` (its segment's frames
  // times the delay dropped) as `late` more frames are late.
  struct Edges {
    std::uint64_t cost = 0;
    std::uint64_t count = 0;
    std::uint32_t late = 0;  // 0: a free place of the table
  };

  void addEdge(std::uint64_t cost, std::uint32_t late);

  // The kinds of edge, an open-addressed table at most half full.
  std::vector<Edges> table_;
  std::size_t kinds_ = 0;
  std::vector<HullVertex> vertices_;
  unsigned __int128 startCost_ = 0;  // every segment at the delay that makes none late
  std::uint64_t decidedFrames_ = 0;
  // Scratch of addSegment: the hull's candidate delays with their late
  // frames.
  struct Point {
    std::int64_t delay = 0;
    std::int64_t late = 0;
  };
  std::vector<Point> chain_;
};

}  // namespace rtpsim::playout
