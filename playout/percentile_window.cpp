#include "playout/percentile_window.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace rtpsim::playout {

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The lowest bit of `bits` at or above bit `from`, or 64.
std::size_t lowestFrom(std::uint64_t bits, std::size_t from) {
  const std::uint64_t rest = bits & (kAll << from);
  return rest != 0 ? static_cast<std::size_t>(std::countr_zero(rest)) : 64;
}

// The highest bit of `bits` at or below bit `to`, or 64.
std::size_t highestUpTo(std::uint64_t bits, std::size_t to) {
  const std::uint64_t rest = bits & (kAll >> (63 - to));
  return rest != 0 ? 63 - static_cast<std::size_t>(std::countl_zero(rest)) : 64;
}

}  // namespace

PercentileWindow::PercentileWindow(report::LateLossTarget percent, std::uint32_t window)
    : percent_(percent), window_(window), counts_(kCounted, 0) {}

std::uint64_t PercentileWindow::rankOf(std::uint64_t n) const {
  // ceil(digits * 10^-decimals * n / 100), in integers wide enough for 15
  // decimals and any window.
  unsigned __int128 scale = 100;
  for (std::uint32_t k = 0; k < percent_.decimals; ++k) {
    scale *= 10;
  }
  const unsigned __int128 product = static_cast<unsigned __int128>(percent_.digits) * n;
  const auto rank = static_cast<std::uint64_t>((product + scale - 1) / scale);
  return std::clamp<std::uint64_t>(rank, 1, n);
}

std::uint32_t& PercentileWindow::other(std::int32_t value) {
  return others_[value];
}

inline bool PercentileWindow::above(std::int32_t value, std::int32_t& next) const {
  bool found = false;
  // In place: the first bit set after value's, through the words that have one.
  const std::int64_t from = std::max<std::int64_t>(std::int64_t{value} - kLowest + 1, 0);
  if (from < static_cast<std::int64_t>(kCounted)) {
    const auto p = static_cast<std::size_t>(from);
    std::size_t word = p / 64;
    std::size_t bit = lowestFrom(held_[word], p % 64);
    if (bit == 64) {
      word = kWords;
      for (std::size_t w = p / 64 + 1; w < kWords; w = (w / 64 + 1) * 64) {
        const std::size_t b = lowestFrom(words_[w / 64], w % 64);
        if (b != 64) {
          word = w / 64 * 64 + b;
          break;
        }
      }
      bit = word < kWords ? lowestFrom(held_[word], 0) : 64;
    }
    if (bit != 64) {
      next = static_cast<std::int32_t>(kLowest + static_cast<std::int64_t>(word * 64 + bit));
      found = true;
    }
  }
  if (others_.empty()) {
    return found;
  }
  const auto other = others_.upper_bound(value);
  if (other != others_.end() && (!found || other->first < next)) {
    next = other->first;
    found = true;
  }
  return found;
}

inline bool PercentileWindow::below(std::int32_t value, std::int32_t& next) const {
  bool found = false;
  const std::int64_t to =
      std::min<std::int64_t>(std::int64_t{value} - kLowest - 1, std::int64_t{kCounted} - 1);
  if (to >= 0) {
    const auto p = static_cast<std::size_t>(to);
    std::size_t word = p / 64;
    std::size_t bit = highestUpTo(held_[word], p % 64);
    if (bit == 64) {
      word = kWords;
      for (std::size_t w = p / 64; w-- > 0; w = w / 64 * 64) {
        const std::size_t b = highestUpTo(words_[w / 64], w % 64);
        if (b != 64) {
          word = w / 64 * 64 + b;
          break;
        }
      }
      bit = word < kWords ? highestUpTo(held_[word], 63) : 64;
    }
    if (bit != 64) {
      next = static_cast<std::int32_t>(kLowest + static_cast<std::int64_t>(word * 64 + bit));
      found = true;
    }
  }
  if (others_.empty()) {
    return found;
  }
  auto other = others_.lower_bound(value);
  if (other != others_.begin() && (!found || std::prev(other)->first > next)) {
    next = std::prev(other)->first;
    found = true;
  }
  return found;
}

inline void PercentileWindow::insert(std::int32_t value) {
  const std::size_t p = placeOf(value);
  if (p < kCounted) {
    if (counts_[p]++ == 0) {
      held_[p / 64] |= std::uint64_t{1} << (p % 64);
      words_[p / 4096] |= std::uint64_t{1} << (p / 64 % 64);
    }
  } else {
    ++others_[value];
  }
  if (!any_) {
    any_ = true;
    at_ = value;
    smaller_ = 0;
  } else if (value < at_) {
    ++smaller_;
  }
}

void PercentileWindow::erase(std::int32_t value) {
  if (value < at_) {
    --smaller_;
  }
  if (--count(value) > 0) {
    return;
  }
  if (value == at_) {
    // Step off the value that goes: to the next one, whose smaller values
    // are the same, or else to the one before it.
    if (!above(value, at_)) {
      below(value, at_);
      smaller_ -= count(at_);
    }
  }
  const std::size_t p = placeOf(value);
  if (p < kCounted) {
    held_[p / 64] &= ~(std::uint64_t{1} << (p % 64));
    if (held_[p / 64] == 0) {
      words_[p / 4096] &= ~(std::uint64_t{1} << (p / 64 % 64));
    }
  } else {
    others_.erase(value);
  }
}

// The common case here, the rest in functions of their own: inlined, they
// would make every call save and restore registers.
void PercentileWindow::add(std::int32_t value) {
  if (ring_.size() < window_) {
    fill(value);
    return;
  }
  std::int32_t& place = ring_[next_];
  const std::int32_t oldest = place;
  place = value;
  next_ = next_ + 1 == ring_.size() ? 0 : next_ + 1;
  if (oldest == value) {
    return;  // the values held are the same
  }
  const std::size_t in = placeOf(value);
  const std::size_t out = placeOf(oldest);
  if (!(in < kCounted && out < kCounted && counts_[in] > 0 && counts_[out] > 1)) {
    replace(oldest, value);
    return;
  }
  // As nearly always: a value held already comes, and one held more than
  // once goes, so that only counts change.
  ++counts_[in];
  --counts_[out];
  if (value < at_) {
    ++smaller_;
  }
  if (oldest < at_) {
    --smaller_;
  }
  // And the percentile stays where it was.
  const std::size_t at = placeOf(at_);
  if (at < kCounted && smaller_ < rank_ && smaller_ + counts_[at] >= rank_) {
    return;
  }
  settle();
}

void PercentileWindow::fill(std::int32_t value) {
  ring_.push_back(value);
  insert(value);
  rank_ = rankOf(ring_.size());
  settle();
}

void PercentileWindow::replace(std::int32_t oldest, std::int32_t value) {
  insert(value);
  erase(oldest);
  settle();
}

void PercentileWindow::settle() {
  // One value in and at most one out move the rank by a step or two.
  while (smaller_ >= rank_) {
    below(at_, at_);
    smaller_ -= count(at_);
  }
  while (smaller_ + count(at_) < rank_) {
    smaller_ += count(at_);
    above(at_, at_);
  }
}

}  // namespace rtpsim::playout
