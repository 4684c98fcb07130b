#include "report/trace_packets.h"

#include <algorithm>
#include <limits>

namespace rtpsim::report {

namespace {

// Arrivals by (at, index).
bool before(const ArrivalOrder::Arrival& a, const ArrivalOrder::Arrival& b) {
  return a.at != b.at ? a.at < b.at : a.index < b.index;
}

bool after(const ArrivalOrder::Arrival& a, const ArrivalOrder::Arrival& b) {
  return before(b, a);
}

// Passed over at most: more goes to the heap.
constexpr std::size_t kInsertionSteps = 16;

}  // namespace

void ArrivalOrder::add(std::uint64_t index, std::int64_t sendTime, bool arrived, std::int32_t delay,
                       std::int32_t transit, std::vector<Arrival>& ready) {
  if (arrived) {
    const std::int64_t at = sendTime + delay;
    if (anyReleased_ && at < lastAt_) {
      broken_ = true;
    }
    minDelay_ = anyDelay_ ? std::min(minDelay_, delay) : delay;
    anyDelay_ = true;
    // Sending order is index order, so an equal time stays behind.
    if (first_ > 0 && first_ * 2 >= held_.size()) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
    const Arrival a{index, at, transit, false};
    std::size_t k = held_.size();
    while (k > first_ && held_.size() - k < kInsertionSteps && held_[k - 1].at > at) {
      --k;
    }
    if (k > first_ && held_[k - 1].at > at) {
      far_.push_back(a);
      std::push_heap(far_.begin(), far_.end(), after);
    } else {
      held_.insert(held_.begin() + static_cast<std::ptrdiff_t>(k), a);
    }
  }
  if (!holdAll_) {
    release(sendTime + std::min(0, minDelay_), ready);
  }
}

void ArrivalOrder::finish(std::vector<Arrival>& ready) {
  release(std::numeric_limits<std::int64_t>::max(), ready);
}

void ArrivalOrder::release(std::int64_t bound, std::vector<Arrival>& ready) {
  while (true) {
    const bool fromHeld =
        first_ < held_.size() && (far_.empty() || before(held_[first_], far_.front()));
    Arrival a{};
    if (fromHeld && held_[first_].at <= bound) {
      a = held_[first_++];
    } else if (!fromHeld && !far_.empty() && far_.front().at <= bound) {
      std::pop_heap(far_.begin(), far_.end(), after);
      a = far_.back();
      far_.pop_back();
    } else {
      break;
    }
    a.reordered = latestIndex_ > a.index;
    latestIndex_ = std::max(latestIndex_, a.index);
    lastAt_ = a.at;
    anyReleased_ = true;
    ready.push_back(a);
  }
  if (first_ == held_.size()) {
    held_.clear();
    first_ = 0;
  }
}

}  // namespace rtpsim::report
