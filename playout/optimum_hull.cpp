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

// The first place to look for an edge in a table of `size` places (a power
// of two).
std::size_t placeOf(std::uint64_t cost, std::uint32_t late, std::size_t size) {
  const std::uint64_t mixed = (cost ^ (std::uint64_t{late} << 40) ^ late) * 0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(mixed >> 32) & (size - 1);
}

// Segments of at most as many arrived frames are sorted by insertion.
constexpr std::size_t kSmall = 16;

}  // namespace

void OptimumHull::addSegment(std::uint64_t frames, std::vector<std::int32_t>& delays) {
  if (delays.empty()) {
    return;
  }
  decidedFrames_ += frames;
  const std::size_t m = delays.size();
  if (m <= kSmall) {
    // A talkspurt of a few frames, as most are: sorted in place.
    for (std::size_t k = 1; k < m; ++k) {
      const std::int32_t d = delays[k];
      std::size_t j = k;
      for (; j > 0 && delays[j - 1] > d; --j) {
        delays[j] = delays[j - 1];
      }
      delays[j] = d;
    }
  } else {
    std::sort(delays.begin(), delays.end());
  }
  // The candidates from the largest down, each with the frames later than
  // it: the distinct ceil20 of the delays above 0, then 0. A frame is
  // within a candidate c exactly when its ceil20 is, so the frames later
  // than c are those of the candidates above it.
  //
  // Their lower hull by late frames is built as they come: a point on or
  // above the line of its neighbours goes. The cost is frames times the
  // candidate, which changes no turn.
  if (chain_.size() < m + 1) {
    chain_.resize(m + 1);
  }
  Point* const chain = chain_.data();
  std::size_t length = 0;
  const auto join = [chain, &length](Point p) {
    while (length >= 2) {
      const Point& o = chain[length - 2];
      const Point& a = chain[length - 1];
      const __int128 turn = static_cast<__int128>(a.late - o.late) * (p.delay - o.delay) -
                            static_cast<__int128>(a.delay - o.delay) * (p.late - o.late);
      if (turn > 0) {
        break;
      }
      --length;
    }
    chain[length++] = p;
  };
  std::size_t above = m;  // delays[above] on are later than the candidate in hand
  while (above > 0 && delays[above - 1] > 0) {
    const std::int64_t c = roundUp(delays[above - 1]);
    join({c, static_cast<std::int64_t>(m - above)});
    while (above > 0 && delays[above - 1] > c - kFramePeriod) {
      --above;
    }
  }
  join({0, static_cast<std::int64_t>(m - above)});
  startCost_ +=
      static_cast<unsigned __int128>(frames) * static_cast<unsigned __int128>(chain[0].delay);

  for (std::size_t k = 1; k < length; ++k) {
    addEdge(frames * static_cast<std::uint64_t>(chain[k - 1].delay - chain[k].delay),
            static_cast<std::uint32_t>(chain[k].late - chain[k - 1].late));
  }
}

void OptimumHull::addEdge(std::uint64_t cost, std::uint32_t late) {
  if (2 * (kinds_ + 1) > table_.size()) {
    std::vector<Edges> old(std::max<std::size_t>(64, 2 * table_.size()));
    old.swap(table_);
    kinds_ = 0;
    for (const Edges& e : old) {
      if (e.late != 0) {
        std::size_t k = placeOf(e.cost, e.late, table_.size());
        while (table_[k].late != 0) {
          k = (k + 1) & (table_.size() - 1);
        }
        table_[k] = e;
        ++kinds_;
      }
    }
  }
  std::size_t k = placeOf(cost, late, table_.size());
  while (table_[k].late != 0 && (table_[k].cost != cost || table_[k].late != late)) {
    k = (k + 1) & (table_.size() - 1);
  }
  if (table_[k].late == 0) {
    table_[k] = {.cost = cost, .count = 0, .late = late};
    ++kinds_;
  }
  ++table_[k].count;
}

void OptimumHull::finish() {
  std::vector<Edges> edges;
  edges.reserve(kinds_);
  for (const Edges& e : table_) {
    if (e.late != 0) {
      edges.push_back(e);
    }
  }
  std::vector<Edges>().swap(table_);
  kinds_ = 0;
  // The cost each late frame saves: cost / late, compared exactly. The
  // steepest come first.
  const auto saving = [](const Edges& a, const Edges& b) {
    return static_cast<unsigned __int128>(a.cost) * b.late;
  };
  std::sort(edges.begin(), edges.end(),
            [&saving](const Edges& a, const Edges& b) { return saving(a, b) > saving(b, a); });
  vertices_.clear();
  if (decidedFrames_ == 0) {
    return;
  }
  HullVertex vertex{0, startCost_};
  vertices_.push_back(vertex);
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const Edges& e = edges[k];
    vertex.late += e.count * e.late;
    vertex.cost -= static_cast<unsigned __int128>(e.count) * e.cost;
    // Edges of one slope make one side of the hull.
    if (k + 1 == edges.size() || saving(e, edges[k + 1]) != saving(edges[k + 1], e)) {
      vertices_.push_back(vertex);
    }
  }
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
