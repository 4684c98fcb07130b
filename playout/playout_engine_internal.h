// The playout engine's fast path (playout/playout_engine.cpp): the frames
// and segments held, the arrival order of the frames in flight, and the
// late frames of the fixed buffers.
//
// Idioms (each described in docs/fast_paths.md):
// - The ring: the frames held, the segments they span and each segment's
//   playout delays sit in rings that grow by doubling and are never given
//   back, so nothing is allocated per frame or per segment once the rings
//   hold the frames in flight.
// - A sorted run beside a heap: frames in flight wait in arrival order in a
//   vector, a new one going in from the back when it passes only a few
//   there; one that would pass more goes to a heap, and the earlier of the
//   two fronts leaves first. The frames that left the run are erased at
//   once when they are half of it.
// - Fixed buffers counted, not played: fixed:D has no clamp, no rounding
//   and never drops or inserts, so its late frames are the arrived frames
//   whose delay exceeds D. One table look-up per arrival finds how many of
//   the delays of all fixed buffers it exceeds; the late frames of each
//   follow at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rtpsim::playout::detail {

// A queue of T in a ring of a power of two places, which doubles when it
// is full. A place left keeps its T (a vector in it keeps its memory) until
// the ring comes round to it.
template <class T>
class Ring {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The i-th from the front.
  T& operator[](std::size_t i) { return places_[(head_ + i) & mask_]; }
  const T& operator[](std::size_t i) const { return places_[(head_ + i) & mask_]; }
  T& front() { return places_[head_]; }
  T& back() { return (*this)[size_ - 1]; }

  // A place at the back, holding whatever it held before.
  T& pushBack() {
    if (size_ == places_.size()) {
      grow();
    }
    ++size_;
    return back();
  }

  void popFront(std::size_t n = 1) {
    head_ = (head_ + n) & mask_;
    size_ -= n;
  }

 private:
  void grow() {
    std::vector<T> bigger(std::max<std::size_t>(16, 2 * places_.size()));
    for (std::size_t i = 0; i < size_; ++i) {
      bigger[i] = std::move((*this)[i]);
    }
    places_.swap(bigger);
    head_ = 0;
    mask_ = places_.size() - 1;
  }

  std::vector<T> places_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

// The frames in flight in arrival order: by arrival time, then by `index`,
// which grows in sending order.
class ArrivalOrder {
 public:
  void push(std::int64_t arrival, std::uint64_t index) {
    const Key key{arrival, index};
    if (first_ > 0 && 2 * first_ >= run_.size()) {
      run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
    // The index is above every one held, so the new key goes behind every
    // equal arrival.
    std::size_t k = run_.size();
    const std::size_t last = std::max(first_, k > kPassed ? k - kPassed : 0);
    while (k > last && run_[k - 1].arrival > arrival) {
      --k;
    }
    if (k > first_ && run_[k - 1].arrival > arrival) {
      far_.push_back(key);
      std::push_heap(far_.begin(), far_.end(), after);
    } else {
      run_.insert(run_.begin() + static_cast<std::ptrdiff_t>(k), key);
    }
  }

  // Pops the earliest frame if it arrives at or before `bound` into
  // `index`; false when none does.
  bool popUpTo(std::int64_t bound, std::uint64_t& index) {
    const bool fromRun = first_ < run_.size() && (far_.empty() || before(run_[first_], far_[0]));
    if (fromRun) {
      if (run_[first_].arrival > bound) {
        return false;
      }
      index = run_[first_++].index;
      return true;
    }
    if (far_.empty() || far_[0].arrival > bound) {
      return false;
    }
    index = far_[0].index;
    std::pop_heap(far_.begin(), far_.end(), after);
    far_.pop_back();
    return true;
  }

 private:
  struct Key {
    std::int64_t arrival;
    std::uint64_t index;
  };
  // Passed over at most in the run: more goes to the heap.
  static constexpr std::size_t kPassed = 16;

  static bool before(const Key& a, const Key& b) {
    return a.arrival != b.arrival ? a.arrival < b.arrival : a.index < b.index;
  }
  static bool after(const Key& a, const Key& b) { return before(b, a); }

  // The run: from run_[first_] on, in order; what is before first_ has
  // left, and goes once it is half of run_.
  std::vector<Key> run_;
  std::size_t first_ = 0;
  std::vector<Key> far_;  // a heap whose front is the earliest
};

// The late frames of several fixed buffers: for each buffer D, the arrived
// frames whose delay exceeds D.
class FixedLate {
 public:
  // `delays`: the buffers' D, in any order, each any number of times.
  explicit FixedLate(std::vector<std::uint32_t> delays) : delays_(std::move(delays)) {
    std::sort(delays_.begin(), delays_.end());
    delays_.erase(std::unique(delays_.begin(), delays_.end()), delays_.end());
    byExceeded_.assign(delays_.size() + 1, 0);
    // The table covers the delays from -20 (the least a frame can have)
    // up to the largest D, or the first 2^16 of them.
    const std::int64_t largest = delays_.empty() ? -1 : std::int64_t{delays_.back()};
    exceeded_.resize(static_cast<std::size_t>(std::min<std::int64_t>(largest + 21, 1 << 16)));
    for (std::size_t k = 0; k < exceeded_.size(); ++k) {
      exceeded_[k] = static_cast<std::uint32_t>(exceededBy(static_cast<std::int64_t>(k) - 20));
    }
  }

  // An arrived frame with network delay `delay` (at least -20).
  void arrive(std::int32_t delay) {
    const auto k = static_cast<std::uint64_t>(std::int64_t{delay} + 20);
    ++byExceeded_[k < exceeded_.size() ? exceeded_[k] : exceededBy(delay)];
  }

  // Returns the late frames of buffer D, one of those given.
  std::uint64_t late(std::uint32_t delay) const {
    const auto at = static_cast<std::size_t>(
        std::lower_bound(delays_.begin(), delays_.end(), delay) - delays_.begin());
    std::uint64_t late = 0;
    for (std::size_t k = at + 1; k < byExceeded_.size(); ++k) {
      late += byExceeded_[k];
    }
    return late;
  }

 private:
  // How many of the buffers' D lie below `delay`.
  std::size_t exceededBy(std::int64_t delay) const {
    return static_cast<std::size_t>(
        std::lower_bound(delays_.begin(), delays_.end(), delay,
                         [](std::uint32_t d, std::int64_t x) { return std::int64_t{d} < x; }) -
        delays_.begin());
  }

  std::vector<std::uint32_t> delays_;      // ascending, each once
  std::vector<std::uint32_t> exceeded_;    // exceededBy(k - 20) for k from 0
  std::vector<std::uint64_t> byExceeded_;  // arrivals by how many D they exceed
};

}  // namespace rtpsim::playout::detail
