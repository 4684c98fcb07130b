// Counts of each delay value: the sorted list of delays of a whole run,
// held in the room of its distinct values, so that exact nearest-rank
// percentiles and counts above a playout delay take no sorting and no
// memory that grows with the run.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace rtpsim::report {

class DelayHistogram {
 public:
  // Counts one more delay of `value`.
  void add(std::int32_t value) {
    const std::uint64_t slot = static_cast<std::uint64_t>(std::int64_t{value} - low_);
    if (slot < counts_.size()) {
      ++counts_[slot];
    } else {
      addOutside(value);
    }
    ++count_;
    sum_ += value;
  }

  // The number of delays counted, and their sum.
  std::uint64_t count() const { return count_; }
  std::int64_t sum() const { return sum_; }

  // The value at `rank` (from 1 to count()) of the delays in ascending
  // order.
  std::int32_t atRank(std::uint64_t rank) const;

  // The smallest and the largest delay; count() must not be 0.
  std::int32_t min() const { return atRank(1); }
  std::int32_t max() const { return atRank(count_); }

  // How many delays are above `limit`.
  std::uint64_t countAbove(std::int64_t limit) const;

  // Each distinct value with its count, in ascending order.
  struct Entry {
    std::int32_t value;
    std::uint64_t count;
  };
  std::vector<Entry> entries() const;

 private:
  void addOutside(std::int32_t value);

  // counts_[k] counts the value low_ + k; values that would stretch that
  // span beyond kMaxSpan are counted in far_.
  std::vector<std::uint64_t> counts_;
  std::int64_t low_ = 0;
  std::map<std::int32_t, std::uint64_t> far_;
  std::uint64_t count_ = 0;
  std::int64_t sum_ = 0;
};

}  // namespace rtpsim::report
