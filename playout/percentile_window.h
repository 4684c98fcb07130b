// The nearest-rank percentile of the last W values of a stream.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "report/late_loss_target.h"

namespace rtpsim::playout {

// Holds the last `window` values added (all of them while fewer came) and
// their Q-th percentile by nearest rank: the value at rank ceil(Q * N /
// 100) of the N values in ascending order, worked out exactly from Q's
// decimal digits, and at least rank 1. Each value costs O(log W).
class PercentileWindow {
 public:
  // `window` is at least 1; `percent` is Q, from 0 to 100.
  PercentileWindow(report::LateLossTarget percent, std::uint32_t window);

  // Adds `value`, dropping the oldest value once `window` are held.
  void add(std::int32_t value);

  // Returns the percentile of the values held; at least one must be.
  std::int32_t value() const { return at_->first; }

 private:
  std::uint64_t rankOf(std::uint64_t n) const;
  void insert(std::int32_t value);
  void erase(std::int32_t value);

  report::LateLossTarget percent_;
  std::uint32_t window_;
  std::vector<std::int32_t> ring_;  // the values held, the oldest at next_ once full
  std::size_t next_ = 0;
  // The values held and how often each is; at_ is the one at rank_, and
  // below_ counts the values held that are smaller than it.
  std::map<std::int32_t, std::uint32_t> counts_;
  std::map<std::int32_t, std::uint32_t>::iterator at_;
  std::uint64_t below_ = 0;
  std::uint64_t rank_ = 0;
};

}  // namespace rtpsim::playout
