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
//     one), back to sorted once few again;
//   - blocks merged: packets given a block at a time are sorted among
//     themselves by insertion (nearly in order as they come), or by a full
//     sort when that takes too many moves, and merged with the waiting in
//     one pass.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "export/marker_planner.h"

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

  // Many at once, in file order, the first numbered `index`.
  void pushAll(std::span<const MarkerPlanner::Arriving> packets, std::uint64_t index) {
    if (heap_) {
      for (const MarkerPlanner::Arriving& packet : packets) {
        push({packet.ts, packet.seq, index++});
      }
      return;
    }
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    const std::size_t start = items_.size();
    for (const MarkerPlanner::Arriving& packet : packets) {
      items_.push_back({packet.ts, packet.seq, index++});
    }
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(start);
    if (!insertionSort(first, items_.end())) {
      std::sort(first, items_.end(), inOrder);
    }
    if (start > 0 && items_[start - 1] > items_[start]) {
      std::inplace_merge(items_.begin(), first, items_.end(), inOrder);
    }
  }

  // Takes, in sending order, every packet whose timestamp is at most
  // `bound`, handing each to `take`.
  template <class Take>
  void takeUpTo(std::uint64_t bound, Take&& take) {
    if (heap_) {
      while (!empty() && top().ts <= bound) {
        const WaitingPacket packet = top();
        pop();
        take(packet);
      }
      return;
    }
    std::size_t k = head_;
    for (; k < items_.size() && items_[k].ts <= bound; ++k) {
      take(items_[k]);
    }
    head_ = k;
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

  static bool inOrder(const WaitingPacket& a, const WaitingPacket& b) { return b > a; }

  // Sorts [first, last) by insertion unless that takes more than a few
  // moves an element; returns false, the range then partly sorted, when it
  // gives up.
  static bool insertionSort(std::vector<WaitingPacket>::iterator first,
                            std::vector<WaitingPacket>::iterator last) {
    std::size_t budget = 8 * static_cast<std::size_t>(last - first);
    for (auto k = first; k != last; ++k) {
      const WaitingPacket packet = *k;
      auto at = k;
      while (at != first && *(at - 1) > packet) {
        if (budget-- == 0) {
          *at = packet;
          return false;
        }
        *at = *(at - 1);
        --at;
      }
      *at = packet;
    }
    return true;
  }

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
