// The speed tricks of the marker planner, for its own files alone.
//
// Idioms:
//   - sorted while small: the packets waiting for their bits are few (a
//     packet file in arrival order holds only the reordered ones), so they
//     are kept sorted in sending order, a new one put in place by a short
//     walk from the back, and the next one taken from the front by moving
//     a head index, the array emptied whenever they are all taken;
//   - a heap once large: a walk longer than kSortedWalk means the waiting
//     are many and out of order (delays of an hour, a file not in arrival
//     order), and then they are a binary heap (a sorted array already is
//     one), back to sorted once few again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace rtpsim::detail {

struct WaitingPacket {
  std::uint32_t ts = 0;
  std::uint16_t seq = 0;
  std::uint64_t index = 0;
  // Sending order: by timestamp, ties in file order.
  bool operator>(const WaitingPacket& other) const {
    return ts != other.ts ? ts > other.ts : index > other.index;
  }
};

class SendingOrderQueue {
 public:
  bool empty() const { return heap_ ? items_.empty() : head_ == items_.size(); }

  const WaitingPacket& top() const { return heap_ ? items_.front() : items_[head_]; }

  void push(const WaitingPacket& packet) {
    if (heap_) {
      items_.push_back(packet);
      std::push_heap(items_.begin(), items_.end(), std::greater<>());
      return;
    }
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
    std::size_t at = items_.size();
    while (at > head_ && items_[at - 1] > packet) {
      if (items_.size() - at == kSortedWalk) {
        becomeHeap();
        push(packet);
        return;
      }
      --at;
    }
    if (at == items_.size()) {
      items_.push_back(packet);
    } else {
      items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), packet);
    }
  }

  void pop() {
    if (heap_) {
      std::pop_heap(items_.begin(), items_.end(), std::greater<>());
      items_.pop_back();
      if (items_.size() <= kSortedAgain) {
        std::sort(items_.begin(), items_.end(),
                  [](const WaitingPacket& a, const WaitingPacket& b) { return b > a; });
        heap_ = false;
      }
      return;
    }
    ++head_;
    if (head_ > kSortedWalk && head_ > items_.size() / 2) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

 private:
  static constexpr std::size_t kSortedWalk = 32;
  static constexpr std::size_t kSortedAgain = 8;

  void becomeHeap() {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    heap_ = true;
  }

  std::vector<WaitingPacket> items_;
  std::size_t head_ = 0;  // sorted: the first still waiting
  bool heap_ = false;
};

}  // namespace rtpsim::detail
