// The playout engine's fast path (playout/playout_engine.cpp): the frames
// and segments held, the arrival order of the frames in flight, and the
// late frames of the fixed buffers.
//
// Idioms (this unit's own, described here, and those of docs/fast_paths.md
// by their names there):
// - The ring: the frames held, the segments they span and each segment's
//   playout delays sit in rings that grow by doubling and are never given
//   back, so nothing is allocated per frame or per segment once the rings
//   hold the frames in flight.
// - The ring: the frames in flight wait in a ring of buckets, one per frame
//   period, as many as the largest delay spans periods (up to 22 minutes;
//   a frame further ahead waits in a heap); a bucket is put in order of
//   arrival when its period ends, by insertion, and its vector keeps its
//   room for the next time round.
// - Fixed buffers counted, not played: fixed:D has no clamp, no rounding
//   and never drops or inserts, so its late frames are the arrived frames
//   whose delay exceeds D. One table look-up per arrival finds how many of
//   the delays of all fixed buffers it exceeds; the late frames of each
//   follow at the end.
// - A segment's frames on time: within a segment the frames are sent one
//   period apart and fall due at their sending time plus one D, so once
//   the timeline has played one of them, each after it falls due as the
//   one before ends. Those are played without a look at the timeline, a
//   frame late when its delay exceeds D.
// - The aliasing rule: the loops keep what they read and write in locals;
//   those over the players, which store 64-bit figures, reach a segment's
//   delays through a view of their ring (Ring::View), not its fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/types.h"
#include "playout/timeline.h"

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

  // The places as they stand, for a loop whose stores could otherwise
  // change the ring's fields (the aliasing rule); valid while no place is
  // added.
  class View {
   public:
    // The i-th from the front.
    T& operator[](std::size_t i) const { return places_[(head_ + i) & mask_]; }

   private:
    friend class Ring;
    View(T* places, std::size_t head, std::size_t mask)
        : places_(places), head_(head), mask_(mask) {}
    T* places_;
    std::size_t head_;
    std::size_t mask_;
  };
  View view() { return View(places_.data(), head_, mask_); }

  // A place at the back, holding whatever it held before.
  T& pushBack() {
    if (size_ == capacity_) {
      grow();
    }
    ++size_;
    return back();
  }

  // `n` places at the back, each holding whatever it held before.
  void pushBack(std::size_t n) {
    while (capacity_ - size_ < n) {
      grow();
    }
    size_ += n;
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
    capacity_ = places_.size();
    mask_ = capacity_ - 1;
  }

  std::vector<T> places_;
  std::size_t capacity_ = 0;  // places_.size(), kept (the aliasing rule)
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

// The frames in flight in arrival order: by arrival time, then by `index`,
// which grows in sending order; `Item` is what the caller keeps of a frame.
// A frame is ready at the first sending time at or after its arrival: in
// the bucket of the slot (a frame period) that ends then.
template <class Item>
class ArrivalOrder {
 public:
  // Holds a frame sent at `sendTime` (at least that of the frame before, a
  // multiple of the frame period) and arriving at `arrival`, at least one
  // frame period before `sendTime`.
  void push(std::int64_t arrival, std::uint64_t index, std::int64_t sendTime, const Item& item) {
    const std::int64_t sent = periodsOf(sendTime);
    if (held_ == 0 && far_.empty()) {
      // Nothing before: the slots up to the one before it are done.
      next_ = std::max(next_, sent - 1);
    }
    // A frame ready in a slot already handed on, at most the one before
    // its own, goes with the next one: it is handed on at this frame's
    // sending time all the same.
    const std::int64_t slot = std::max(readySlot(arrival), next_);
    while (slot - next_ >= static_cast<std::int64_t>(bucketCount_) && bucketCount_ < kMostBuckets) {
      grow();
    }
    if (slot - next_ >= static_cast<std::int64_t>(bucketCount_)) {
      far_.push_back({arrival, index, item});
      std::push_heap(far_.begin(), far_.end(), after);
      return;
    }
    // Field by field in place: a key built whole and copied in is read
    // back in wider pieces than its fields were stored in, which waits for
    // the stores.
    Key& key = buckets_[static_cast<std::size_t>(slot) & (bucketCount_ - 1)].emplace_back();
    key.arrival = arrival;
    key.index = index;
    key.item = item;
    ++held_;
  }

  // Hands each frame that arrives at or before `bound` (a sending time, or
  // the largest int64 for all) to `take(arrival, index, item)`, in order; stops
  // with false when `take` returns false (the order is then left as it
  // is).
  template <class Take>
  bool release(std::int64_t bound, Take&& take) {
    const std::int64_t last = periodsOf(bound);
    while (true) {
      if (held_ == 0) {
        // Straight to the next slot that has a frame, or past the bound.
        const std::int64_t far = far_.empty() ? last + 1 : readySlot(far_[0].arrival);
        next_ = std::max(next_, std::min(far, last + 1));
      }
      if (next_ > last) {
        return true;
      }
      std::vector<Key>& bucket = buckets_[static_cast<std::size_t>(next_) & (bucketCount_ - 1)];
      held_ -= bucket.size();
      while (!far_.empty() && readySlot(far_[0].arrival) <= next_) {
        std::pop_heap(far_.begin(), far_.end(), after);
        bucket.push_back(far_.back());
        far_.pop_back();
      }
      // Frames joined the bucket in sending order: in order of their
      // arrival, equal ones keep it.
      for (std::size_t k = 1; k < bucket.size(); ++k) {
        const Key key = bucket[k];
        std::size_t j = k;
        for (; j > 0 && after(bucket[j - 1], key); --j) {
          bucket[j] = bucket[j - 1];
        }
        bucket[j] = key;
      }
      ++next_;
      for (const Key& key : bucket) {
        if (!take(key.arrival, key.index, key.item)) {
          return false;
        }
      }
      bucket.clear();
    }
  }

 private:
  struct Key {
    std::int64_t arrival;
    std::uint64_t index;
    Item item;
  };
  // The ring's size at the most, 22 minutes of delay: a frame further
  // ahead waits in the heap.
  static constexpr std::size_t kMostBuckets = std::size_t{1} << 16;

  // The slot at whose end a frame that arrives at `arrival` (at least -20)
  // is ready: ceil(arrival / 20).
  static std::int64_t readySlot(std::int64_t arrival) {
    return periodsOf(arrival + 2 * kFramePeriod - 1) - 1;
  }
  // The whole frame periods in `time`, 0 or more: as unsigned numbers,
  // which divide in fewer steps.
  static std::int64_t periodsOf(std::int64_t time) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time) / kFramePeriod);
  }
  static bool before(const Key& a, const Key& b) {
    return a.arrival != b.arrival ? a.arrival < b.arrival : a.index < b.index;
  }
  static bool after(const Key& a, const Key& b) { return before(b, a); }

  void grow() {
    std::vector<std::vector<Key>> bigger(std::max<std::size_t>(16, 2 * buckets_.size()));
    for (std::size_t k = 0; k < buckets_.size(); ++k) {
      // The bucket's slot, from next_ on.
      const std::int64_t slot =
          next_ +
          static_cast<std::int64_t>((k - static_cast<std::size_t>(next_)) & (buckets_.size() - 1));
      bigger[static_cast<std::size_t>(slot) & (bigger.size() - 1)].swap(buckets_[k]);
    }
    buckets_.swap(bigger);
    bucketCount_ = buckets_.size();
  }

  // The buckets from slot next_ on, a ring of a power of two; a bucket's
  // vector keeps its room when it is handed on.
  std::vector<std::vector<Key>> buckets_;
  std::size_t bucketCount_ = 0;  // buckets_.size(), kept (the aliasing rule)
  std::size_t held_ = 0;         // frames in the buckets
  std::int64_t next_ = -1;       // the slot handed on next
  std::vector<Key> far_;         // a heap whose front is the earliest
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

// What a stretch of a segment's records does on one timeline.
struct RunFigures {
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t inserted = 0;
};

// Plays the `frames` frames of `records` (each with `delay`, `count` and
// `lost`: one arrived frame, or a run of lost ones), the frames of one
// segment sent one period apart from `sendTime` on, all with playout delay
// `d`; `silenceBefore` when the periods before the first are silence
// rather than concealment.
template <class Record>
RunFigures playRun(Timeline& timeline, const Record* record, const Record* const end,
                   std::uint64_t frames, std::int64_t sendTime, std::int64_t d,
                   bool silenceBefore) {
  RunFigures f;
  // Frame by frame, up to the first that the timeline plays.
  std::uint64_t rest = frames;                   // the frames not yet played
  std::uint32_t done = 0;                        // the frames of *record played
  std::uint64_t inside = silenceBefore ? 0 : 1;  // 1: the periods before are inserted
  while (record != end) {
    const TimelineStep step = timeline.play(sendTime + d, record->lost, sendTime + record->delay);
    sendTime += kFramePeriod;
    --rest;
    const bool dropped = step.frame == TimelineStep::Frame::notPlayed;
    if (dropped) {
      f.dropped += record->lost ? 0 : 1;
    } else {
      f.inserted += step.periodsBefore * inside;
      f.late += step.frame == TimelineStep::Frame::late ? 1 : 0;
    }
    inside = 1;
    if (++done == record->count) {
      ++record;
      done = 0;
    }
    if (!dropped) {
      break;
    }
  }
  // The rest on time: those left of a run of lost frames begun, and the
  // records after it.
  if (done > 0) {
    ++record;
  }
  for (; record != end; ++record) {
    // Without a branch: which frames are late follows no pattern.
    f.late += static_cast<std::uint64_t>(!record->lost & (record->delay > d));
  }
  timeline.playOnTime(rest);
  return f;
}

}  // namespace rtpsim::playout::detail
