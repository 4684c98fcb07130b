// The optimum: the exact lower convex hull of (late frames, mean playout
// delay) over all per-segment choices of D_k made with hindsight, each D_k
// 0 or ceil20 of one of its segment's arrived delays, a frame being late
// when its delay exceeds D_k; the no-overlap rule and dropping are left
// out, and a segment costs its sent frames times D_k. No per-segment
// playout algorithm whose delays are multiples of 20 lies below it, its
// late and dropped frames counted together.
//
// It is the Minkowski sum of each segment's own lower hull: all their edges
// sorted by slope, O(frames log frames) in time; memory one edge (16 bytes)
// per distinct rounded delay of a segment.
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
  // An edge of a segment's hull, from a playout delay down to a smaller
  // one: the cost falls by frames * delayDrop as lateRise more frames are
  // late.
  struct Edge {
    std::uint64_t frames;
    std::uint32_t delayDrop;
    std::uint32_t lateRise;
  };

  std::vector<Edge> edges_;
  std::vector<HullVertex> vertices_;
  unsigned __int128 startCost_ = 0;  // every segment at the delay that makes none late
  std::uint64_t decidedFrames_ = 0;
  // Scratch of addSegment: the candidate delays and their late frames.
  std::vector<std::int64_t> candidates_;
  std::vector<std::uint64_t> lateAt_;
  std::vector<std::size_t> chain_;
};

}  // namespace rtpsim::playout
