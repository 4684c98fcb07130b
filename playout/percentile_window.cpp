#include "playout/percentile_window.h"

#include <algorithm>
#include <iterator>

namespace rtpsim::playout {

PercentileWindow::PercentileWindow(report::LateLossTarget percent, std::uint32_t window)
    : percent_(percent), window_(window), at_(counts_.end()) {}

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

void PercentileWindow::insert(std::int32_t value) {
  auto [it, fresh] = counts_.try_emplace(value, 0);
  ++it->second;
  if (at_ == counts_.end()) {
    at_ = it;
    below_ = 0;
  } else if (value < at_->first) {
    ++below_;
  }
}

void PercentileWindow::erase(std::int32_t value) {
  auto it = counts_.find(value);
  if (value < at_->first) {
    --below_;
  }
  if (--it->second > 0) {
    return;
  }
  if (it == at_) {
    // Step off the value that goes: to the next one, whose smaller values
    // are the same, or else to the one before it.
    const auto next = std::next(it);
    if (next != counts_.end()) {
      at_ = next;
    } else {
      at_ = std::prev(it);
      below_ -= at_->second;
    }
  }
  counts_.erase(it);
}

void PercentileWindow::add(std::int32_t value) {
  if (ring_.size() < window_) {
    ring_.push_back(value);
    insert(value);
    rank_ = rankOf(ring_.size());
  } else {
    const std::int32_t oldest = ring_[next_];
    ring_[next_] = value;
    next_ = next_ + 1 == ring_.size() ? 0 : next_ + 1;
    insert(value);
    erase(oldest);
  }
  // One value in and at most one out move the rank by a step or two.
  while (below_ >= rank_) {
    --at_;
    below_ -= at_->second;
  }
  while (below_ + at_->second < rank_) {
    below_ += at_->second;
    ++at_;
  }
}

}  // namespace rtpsim::playout
