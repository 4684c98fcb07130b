#include "report/delay_histogram.h"

#include <algorithm>

namespace rtpsim::report {

namespace {

// A run's delays lie within a few seconds of each other; a span of 2^20 ms
// (17 minutes) of counts takes 8 MiB at most. Values beyond it are few and
// far apart, and are counted one by one.
constexpr std::int64_t kMaxSpan = std::int64_t{1} << 20;
constexpr std::int64_t kFirstSpan = 1024;

// Calls visit(value, count) for every distinct value in ascending order,
// the two stores merged; stops when visit returns true.
template <typename Visit>
void walk(const std::vector<std::uint64_t>& counts, std::int64_t low,
          const std::map<std::int32_t, std::uint64_t>& far, Visit visit) {
  auto next = far.begin();
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const std::int64_t value = low + static_cast<std::int64_t>(k);
    std::uint64_t count = counts[k];
    for (; next != far.end() && next->first <= value; ++next) {
      if (next->first == value) {
        count += next->second;
      } else if (visit(next->first, next->second)) {
        return;
      }
    }
    if (count > 0 && visit(static_cast<std::int32_t>(value), count)) {
      return;
    }
  }
  for (; next != far.end(); ++next) {
    if (visit(next->first, next->second)) {
      return;
    }
  }
}

}  // namespace

void DelayHistogram::addOutside(std::int32_t value) {
  if (counts_.empty()) {
    low_ = std::int64_t{value} - kFirstSpan / 2;
    counts_.assign(kFirstSpan, 0);
    ++counts_[static_cast<std::size_t>(value - low_)];
    return;
  }
  const std::int64_t high = low_ + static_cast<std::int64_t>(counts_.size());
  const std::int64_t newLow = std::min<std::int64_t>(low_, value);
  const std::int64_t newHigh = std::max<std::int64_t>(high, std::int64_t{value} + 1);
  if (newHigh - newLow > kMaxSpan) {
    ++far_[value];
    return;
  }
  // Room for as much again on the side that grew, within the largest span.
  const std::int64_t span = newHigh - newLow;
  const std::int64_t room = std::min(span, kMaxSpan - span);
  const std::int64_t lowest = value < low_ ? newLow - room : newLow;
  const std::int64_t highest = value < low_ ? newHigh : newHigh + room;
  std::vector<std::uint64_t> grown(static_cast<std::size_t>(highest - lowest), 0);
  std::copy(counts_.begin(), counts_.end(), grown.begin() + (low_ - lowest));
  counts_ = std::move(grown);
  low_ = lowest;
  ++counts_[static_cast<std::size_t>(value - low_)];
}

std::int32_t DelayHistogram::atRank(std::uint64_t rank) const {
  std::int32_t found = 0;
  std::uint64_t seen = 0;
  walk(counts_, low_, far_, [&](std::int32_t value, std::uint64_t count) {
    seen += count;
    found = value;
    return seen >= rank;
  });
  return found;
}

std::uint64_t DelayHistogram::countAbove(std::int64_t limit) const {
  std::uint64_t atOrBelow = 0;
  walk(counts_, low_, far_, [&](std::int32_t value, std::uint64_t count) {
    if (value > limit) {
      return true;
    }
    atOrBelow += count;
    return false;
  });
  return count_ - atOrBelow;
}

std::vector<DelayHistogram::Entry> DelayHistogram::entries() const {
  std::vector<Entry> out;
  walk(counts_, low_, far_, [&](std::int32_t value, std::uint64_t count) {
    out.push_back({value, count});
    return false;
  });
  return out;
}

}  // namespace rtpsim::report
