// The frames of a trace, which come in sending order, put in arrival order:
// by arrival time, frames that arrive together in sending order, as the
// packet file has them.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

namespace rtpsim::playout {

// Holds the frames in flight: those read but not yet known to arrive before
// every frame still to come. `Item` is whatever the caller keeps of a frame.
//
// Frames are pushed in sending order, each sent at least one frame period
// after the one before and arriving at most one frame period before it is
// sent. Then a frame that arrives by the sending time of the frame last
// pushed arrives before every later one (or with it, sent before it), so it
// is ready; memory grows with the largest delay, not with the trace.
template <class Item>
class ArrivalQueue {
 public:
  void push(std::int64_t arrival, std::uint64_t line, Item item) {
    heap_.push({arrival, line, item});
  }

  // Pops the earliest frame that arrives at or before `sendTime` (the
  // sending time of the frame last pushed) into `item`; false when none is
  // ready.
  bool popReady(std::int64_t sendTime, Item& item) {
    if (heap_.empty() || heap_.top().arrival > sendTime) {
      return false;
    }
    item = heap_.top().item;
    heap_.pop();
    return true;
  }

  // After the last frame: pops the earliest of those left; false when none is.
  bool popAny(Item& item) {
    if (heap_.empty()) {
      return false;
    }
    item = heap_.top().item;
    heap_.pop();
    return true;
  }

 private:
  struct Entry {
    std::int64_t arrival;
    std::uint64_t line;
    Item item;
    // The heap's top is the greatest: the earliest arrival, then the
    // earliest sent.
    bool operator<(const Entry& other) const {
      return arrival != other.arrival ? arrival > other.arrival : line > other.line;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>> heap_;
};

}  // namespace rtpsim::playout
