// The speed tricks of the marker planner, for its own files alone.
//
// Idioms (this unit's own, described here; the first is the ring of
// docs/fast_paths.md over sending slots):
//   - slots of sending time: while every timestamp is a whole number of
//     frame periods, none repeated, and the waiting span less than the
//     ring's, a packet waits in the slot of its timestamp in a ring of
//     them, and the bits are settled by walking the slots in turn: nothing
//     is compared, moved or sorted. Any other packet sends every waiting
//     one to the queue below, which then takes all;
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
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/types.h"
#include "export/marker_planner.h"

namespace rtpsim::detail {

// The packets waiting for their bits while the timestamps allow, in the
// slot of their timestamp divided by the frame period (its slot number),
// slot number s at slots[s % kSlots]. Only the slots from `low` to below
// `high` hold packets; once a slot was decided, every decided packet was
// in a slot below `low`.
struct SendingSlots {
  static constexpr std::uint64_t kSlots = std::uint64_t{1} << 13;

  struct Slot {
    std::uint64_t index = 0;  // the packet's place in file order
    std::uint16_t seq = 0;
    bool used = false;
  };

  bool on = true;  // the packets wait here; else in the queue
  std::array<Slot, kSlots> slots{};
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint64_t count = 0;
  bool walked = false;

  // Puts a packet in its slot; false, and nothing done, where it cannot:
  // its timestamp no whole number of periods, its slot taken (a repeated
  // timestamp) or decided already, or the waiting too far apart.
  bool place(std::uint32_t ts, std::uint16_t seq, std::uint64_t index) {
    if (ts % kFramePeriod != 0) {
      return false;
    }
    const std::uint64_t slot = ts / kFramePeriod;
    if (count == 0) {
      if (!walked) {
        low = slot;
      } else if (slot < low) {
        return false;
      } else if (slot - low >= kSlots / 2) {
        low = slot - kSlots / 2;  // after a long silence
      }
      high = slot + 1;
    } else if (slot < low) {
      if (walked || high - slot > kSlots) {
        return false;
      }
      low = slot;
    } else if (slot >= high) {
      if (slot + 1 - low > kSlots) {
        return false;
      }
      high = slot + 1;
    } else if (slots[slot % kSlots].used) {
      return false;
    }
    slots[slot % kSlots] = {index, seq, true};
    ++count;
    return true;
  }

  // The next slot number holding a packet from `low` up to slot number
  // `last`, or none; `low` moves on to it (to past `last` where there is
  // none).
  bool next(std::uint64_t last, std::uint64_t& slot) {
    const std::uint64_t end = last < high ? last + 1 : high;
    std::uint64_t s = low;
    while (s < end && !slots[s % kSlots].used) {
      ++s;
    }
    low = s;
    walked = true;
    if (s < end) {
      slot = s;
      return true;
    }
    if (end == high && count == 0) {
      low = high;
    }
    return false;
  }

  // Takes the packet of slot number `slot`.
  Slot take(std::uint64_t slot) {
    Slot& s = slots[slot % kSlots];
    const Slot taken = s;
    s.used = false;
    --count;
    low = slot + 1;
    return taken;
  }
};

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
