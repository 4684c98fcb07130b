#include "playout/optimum_hull.h"

#include <algorithm>

#include "common/types.h"

namespace rtpsim::playout {

namespace {

// ceil20 of a whole delay above 0.
std::int64_t roundUp(std::int32_t delay) {
  const std::int64_t period = kFramePeriod;
  return (std::int64_t{delay} + period - 1) / period * period;
}

}  // namespace

void OptimumHull::addSegment(std::uint64_t frames, std::vector<std::int32_t>& delays) {
  if (delays.empty()) {
    return;
  }
  decidedFrames_ += frames;
  std::sort(delays.begin(), delays.end());
  // The candidates in ascending order, each with the frames later than it:
  // 0, then the distinct ceil20 of the delays above 0. A frame is within a
  // candidate c exactly when its ceil20 is, so each candidate takes in the
  // delays up to it.
  const std::size_t m = delays.size();
  candidates_.assign(1, 0);
  std::size_t within = 0;
  while (within < m && delays[within] <= 0) {
    ++within;
  }
  lateAt_.assign(1, m - within);
  while (within < m) {
    const std::int64_t c = roundUp(delays[within]);
    while (within < m && delays[within] <= c) {
      ++within;
    }
    candidates_.push_back(c);
    lateAt_.push_back(m - within);
  }
  startCost_ +=
      static_cast<unsigned __int128>(frames) * static_cast<unsigned __int128>(candidates_.back());

  // The lower hull of the points (late, candidate) by late, from the
  // largest candidate down; a point on or above the line of its neighbours
  // goes. The cost is frames times the candidate, which changes no turn.
  chain_.clear();
  for (std::size_t j = candidates_.size(); j-- > 0;) {
    while (chain_.size() >= 2) {
      const std::size_t o = chain_[chain_.size() - 2];
      const std::size_t a = chain_.back();
      const __int128 turn =
          static_cast<__int128>(static_cast<std::int64_t>(lateAt_[a] - lateAt_[o])) *
              (candidates_[j] - candidates_[o]) -
          static_cast<__int128>(candidates_[a] - candidates_[o]) *
              static_cast<std::int64_t>(lateAt_[j] - lateAt_[o]);
      if (turn > 0) {
        break;
      }
      chain_.pop_back();
    }
    chain_.push_back(j);
  }
  for (std::size_t k = 1; k < chain_.size(); ++k) {
    const std::size_t from = chain_[k - 1];
    const std::size_t to = chain_[k];
    edges_.push_back({frames, static_cast<std::uint32_t>(candidates_[from] - candidates_[to]),
                      static_cast<std::uint32_t>(lateAt_[to] - lateAt_[from])});
  }
}

void OptimumHull::finish() {
  // The cost each late frame saves: frames * delayDrop / lateRise, compared
  // exactly. The steepest come first.
  const auto saving = [](const Edge& a, const Edge& b) {
    return static_cast<unsigned __int128>(a.frames) * a.delayDrop * b.lateRise;
  };
  std::sort(edges_.begin(), edges_.end(),
            [&saving](const Edge& a, const Edge& b) { return saving(a, b) > saving(b, a); });
  vertices_.clear();
  if (decidedFrames_ == 0) {
    return;
  }
  HullVertex vertex{0, startCost_};
  vertices_.push_back(vertex);
  for (std::size_t k = 0; k < edges_.size(); ++k) {
    const Edge& e = edges_[k];
    vertex.late += e.lateRise;
    vertex.cost -= static_cast<unsigned __int128>(e.frames) * e.delayDrop;
    // Edges of one slope make one side of the hull.
    if (k + 1 == edges_.size() || saving(e, edges_[k + 1]) != saving(edges_[k + 1], e)) {
      vertices_.push_back(vertex);
    }
  }
  std::vector<Edge>().swap(edges_);
}

double OptimumHull::meanPlayoutDelay(const HullVertex& vertex) const {
  return static_cast<double>(static_cast<long double>(vertex.cost) /
                             static_cast<long double>(decidedFrames_));
}

std::optional<double> OptimumHull::meanAt(double late) const {
  if (vertices_.empty()) {
    return std::nullopt;
  }
  const auto after = std::lower_bound(
      vertices_.begin(), vertices_.end(), late,
      [](const HullVertex& v, double x) { return static_cast<double>(v.late) < x; });
  if (after == vertices_.end()) {
    return meanPlayoutDelay(vertices_.back());
  }
  if (after == vertices_.begin() || static_cast<double>(after->late) == late) {
    return meanPlayoutDelay(*after);
  }
  const HullVertex& before = *(after - 1);
  const long double share =
      (static_cast<long double>(late) - static_cast<long double>(before.late)) /
      static_cast<long double>(after->late - before.late);
  const long double cost =
      static_cast<long double>(before.cost) -
      share * (static_cast<long double>(before.cost) - static_cast<long double>(after->cost));
  return static_cast<double>(cost / static_cast<long double>(decidedFrames_));
}

}  // namespace rtpsim::playout
