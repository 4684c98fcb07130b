// The nearest-rank percentile of the last W values of a stream.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "report/late_loss_target.h"

namespace rtpsim::playout {

// Holds the last `window` values added (all of them while fewer came) and
// their Q-th percentile by nearest rank: the value at rank ceil(Q * N /
// 100) of the N values in ascending order, worked out exactly from Q's
// decimal digits, and at least rank 1. A value costs O(1) when the values
// held lie from -64 to 16319 (network delays of up to 16 s), O(log W) each
// beyond; memory is 70 KiB and the window.
class PercentileWindow {
 public:
  // `window` is at least 1; `percent` is Q, from 0 to 100.
  PercentileWindow(report::LateLossTarget percent, std::uint32_t window);

  // Adds `value`, dropping the oldest value once `window` are held.
  void add(std::int32_t value);

  // Returns the percentile of the values held; at least one must be.
  std::int32_t value() const { return at_; }

 private:
  static constexpr std::int32_t kLowest = -64;  // of the values counted in place
  static constexpr std::size_t kCounted = std::size_t{1} << 14;
  static constexpr std::size_t kWords = kCounted / 64;

  std::uint64_t rankOf(std::uint64_t n) const;
  // The place of `value` in counts_, or kCounted when it is in others_.
  static std::size_t placeOf(std::int32_t value) {
    const auto place = static_cast<std::uint64_t>(std::int64_t{value} - kLowest);
    return place < kCounted ? static_cast<std::size_t>(place) : kCounted;
  }
  std::uint32_t& count(std::int32_t value) {
    const std::size_t place = placeOf(value);
    return place < kCounted ? counts_[place] : other(value);
  }
  std::uint32_t& other(std::int32_t value);
  void insert(std::int32_t value);
  void erase(std::int32_t value);
  // Adds `value` while fewer than window_ are held.
  void fill(std::int32_t value);
  // Adds `value` in place of `oldest` when more than counts change.
  void replace(std::int32_t oldest, std::int32_t value);
  // Moves at_ and smaller_ to rank_.
  void settle();
  // The smallest value held above `value`, the largest below it; false
  // when there is none.
  bool above(std::int32_t value, std::int32_t& next) const;
  bool below(std::int32_t value, std::int32_t& next) const;

  report::LateLossTarget percent_;
  std::uint32_t window_;
  std::vector<std::int32_t> ring_;  // the values held, the oldest at next_ once full
  std::size_t next_ = 0;
  // How often each value is held: from kLowest on in counts_, with a bit in
  // held_ for each one held and a bit in words_ for each word of held_
  // that has one; any other in others_.
  std::vector<std::uint32_t> counts_;
  std::array<std::uint64_t, kWords> held_{};
  std::array<std::uint64_t, kWords / 64> words_{};
  std::map<std::int32_t, std::uint32_t> others_;
  // at_ is the value at rank_, and smaller_ counts the values held that are
  // smaller than it; any_ once a value is held.
  bool any_ = false;
  std::int32_t at_ = 0;
  std::uint64_t smaller_ = 0;
  std::uint64_t rank_ = 0;
};

}  // namespace rtpsim::playout
