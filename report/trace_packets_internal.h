// The arrival order's fast path, for the report's frame loop
// (receiver_report.cpp), which adds every packet of the trace and hands on
// each arrival as soon as its place is final.
//
// Words used here: a packet *arrives* at its arrival time `at`; the time
// up to which every arrival has been handed on is the *walked* time; the
// arrivals of one millisecond are that millisecond's *bucket*.
//
// Idioms (this unit's own, described here, and those of docs/fast_paths.md
// by their names there):
// - The calendar: the buckets of the kCalendarSpan milliseconds from the
//   walked time form a ring, a bucket at its arrival time modulo the span,
//   with a bit for each that holds an arrival. Adding an arrival touches
//   only its bucket; handing on up to a time takes the bits between the
//   walked time and it, a word of 64 milliseconds at a time, and visits
//   only the buckets whose bits are set. No arrival is compared with
//   another, so nothing depends on how the delays fall.
// - A bucket holds its first arrival itself; a second one in the same
//   millisecond (rare) goes to a list, in sending order, of entries taken
//   from a pool and given back to it.
// - Far arrivals, beyond the span, wait in a heap and join their bucket
//   once the walked time comes within the span of them.
// - The aliasing rule: the caller's `handOn` is inlined, and the calendar's
//   state is read into locals where a loop stores through pointers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "report/trace_packets.h"

namespace rtpsim::report::detail {

// Milliseconds of the ring: more than the spread of the delays in flight
// of any sensible run (a few seconds).
inline constexpr std::int64_t kCalendarSpan = 4096;
inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

struct ArrivalCalendar {
  using Arrival = ArrivalOrder::Arrival;

  // The first arrival of a bucket whose bit is set; more of the same
  // millisecond in the list from `more`, in sending order.
  struct Bucket {
    std::uint64_t index = 0;
    std::int32_t transit = 0;
    std::uint32_t more = kNoEntry;
  };
  struct Entry {
    std::uint64_t index = 0;
    std::int32_t transit = 0;
    std::uint32_t next = kNoEntry;
  };

  explicit ArrivalCalendar(bool holdAll) : holdAll(holdAll) {}

  bool holdAll;
  bool broken = false;
  bool anyDelay = false;
  std::int32_t minDelay = 0;
  bool started = false;
  std::int64_t walked = 0;  // every arrival before it has been handed on
  bool anyHandedOn = false;
  std::int64_t lastAt = 0;        // of the last handed on
  std::uint64_t latestIndex = 0;  // the latest sent of those handed on
  std::uint64_t inCalendar = 0;   // arrivals in the buckets
  std::vector<Bucket> buckets = std::vector<Bucket>(kCalendarSpan);
  std::vector<std::uint64_t> bits = std::vector<std::uint64_t>(kCalendarSpan / 64);
  std::vector<Entry> entries;  // the pool of the lists
  std::uint32_t freeEntry = kNoEntry;
  std::vector<Arrival> far;  // a heap, earliest first

  static bool after(const Arrival& a, const Arrival& b) {
    return a.at != b.at ? a.at > b.at : a.index > b.index;
  }

  static std::size_t bucketOf(std::int64_t at) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(at) & (kCalendarSpan - 1));
  }

  // Puts an arrival of [walked, walked + span) into its bucket, in sending
  // order among those of its millisecond.
  [[gnu::always_inline]] void place(std::int64_t at, std::uint64_t index, std::int32_t transit) {
    const std::size_t k = bucketOf(at);
    std::uint64_t& word = bits[k / 64];
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    ++inCalendar;
    Bucket& b = buckets[k];
    if ((word & bit) == 0) [[likely]] {
      word |= bit;
      b.index = index;
      b.transit = transit;
      b.more = kNoEntry;
      return;
    }
    placeBehind(b, index, transit);
  }

  [[gnu::noinline]] void placeBehind(Bucket& b, std::uint64_t index, std::int32_t transit) {
    if (freeEntry == kNoEntry) {
      freeEntry = static_cast<std::uint32_t>(entries.size());
      entries.push_back({});
    }
    const std::uint32_t e = freeEntry;
    freeEntry = entries[e].next;
    if (index < b.index) {
      // Only a far arrival comes before one already there.
      entries[e] = {b.index, b.transit, b.more};
      b.index = index;
      b.transit = transit;
      b.more = e;
      return;
    }
    entries[e] = {index, transit, kNoEntry};
    std::uint32_t* link = &b.more;
    while (*link != kNoEntry && entries[*link].index < index) {
      link = &entries[*link].next;
    }
    entries[e].next = *link;
    *link = e;
  }

  // Takes an arrival; those before the walked time go straight to
  // `handOn`, as they come before every one still held.
  template <class HandOn>
  [[gnu::always_inline]] void take(std::int64_t at, std::uint64_t index, std::int32_t transit,
                                   HandOn& handOn) {
    if (at - walked < kCalendarSpan && at >= walked) [[likely]] {
      place(at, index, transit);
    } else if (at < walked) {
      handOnOne({index, at, transit, false}, handOn);
    } else {
      far.push_back({index, at, transit, false});
      std::push_heap(far.begin(), far.end(), after);
    }
  }

  // An arrival before the last one handed on breaks the order: it should
  // have gone before it. Only one that comes before the walked time can,
  // as every one handed on came before it.
  template <class HandOn>
  void handOnOne(Arrival a, HandOn& handOn) {
    if (anyHandedOn && a.at < lastAt) {
      broken = true;
    }
    handOnInOrder(a, handOn);
  }

  template <class HandOn>
  [[gnu::always_inline]] void handOnInOrder(Arrival a, HandOn& handOn) {
    a.reordered = latestIndex > a.index;
    latestIndex = std::max(latestIndex, a.index);
    lastAt = a.at;
    anyHandedOn = true;
    handOn(a);
  }

  template <class HandOn>
  [[gnu::always_inline]] void add(std::uint64_t index, std::int64_t sendTime, bool arrived,
                                  std::int32_t delay, std::int32_t transit, HandOn& handOn) {
    if (arrived) {
      minDelay = anyDelay ? std::min(minDelay, delay) : delay;
      anyDelay = true;
    }
    const std::int64_t bound = sendTime + std::min(0, minDelay);
    if (holdAll) {
      if (arrived) {
        far.push_back({index, sendTime + delay, transit, false});
        std::push_heap(far.begin(), far.end(), after);
      }
      return;
    }
    if (!started) {
      started = true;
      walked = bound + 1;
    }
    if (arrived) {
      take(sendTime + delay, index, transit, handOn);
    }
    if (bound < walked) {
      return;
    }
    if (far.empty() && bound - walked < kCalendarSpan) [[likely]] {
      walkNear(bound, handOn);
    } else {
      walkTo(bound, handOn);
    }
  }

  // walkTo where no far arrival waits and the bound is within the span.
  template <class HandOn>
  [[gnu::always_inline]] void walkNear(std::int64_t bound, HandOn& handOn) {
    while (walked <= bound) {
      walkWord(bound, handOn);
    }
  }

  // Hands on the buckets from the walked time to the bound or the end of
  // its word of bits, whichever comes first, and moves the walked time on.
  template <class HandOn>
  [[gnu::always_inline]] void walkWord(std::int64_t bound, HandOn& handOn) {
    const std::int64_t last = std::min(bound, walked | 63);
    const std::size_t k = bucketOf(walked);
    const auto from = static_cast<unsigned>(k % 64);
    const auto to = static_cast<unsigned>(static_cast<std::uint64_t>(last) % 64);
    std::uint64_t& word = bits[k / 64];
    std::uint64_t set = word & (~std::uint64_t{0} << from) & (~std::uint64_t{0} >> (63 - to));
    word ^= set;
    const std::int64_t wordStart = walked - from;
    const std::size_t firstBucket = k - from;
    walked = last + 1;
    while (set != 0) {
      const auto b = static_cast<unsigned>(std::countr_zero(set));
      set &= set - 1;
      handOnBucket(wordStart + b, firstBucket + b, handOn);
    }
  }

  // Moves the far arrivals that the span now reaches into their buckets.
  void bringNear() {
    while (!far.empty() && far.front().at - walked < kCalendarSpan) {
      std::pop_heap(far.begin(), far.end(), after);
      const Arrival a = far.back();
      far.pop_back();
      place(a.at, a.index, a.transit);
    }
  }

  // Hands on every arrival up to `bound`, in order.
  template <class HandOn>
  [[gnu::noinline]] void walkTo(std::int64_t bound, HandOn& handOn) {
    while (walked <= bound) {
      if (!far.empty()) {
        bringNear();
      }
      if (inCalendar == 0) {
        // Nothing near: straight on to the bound or the first far one.
        if (far.empty() || far.front().at > bound) {
          walked = bound + 1;
          return;
        }
        walked = far.front().at;
        bringNear();
      }
      walkWord(bound, handOn);
    }
  }

  template <class HandOn>
  [[gnu::always_inline]] void handOnBucket(std::int64_t at, std::size_t k, HandOn& handOn) {
    const Bucket& b = buckets[k];
    --inCalendar;
    const std::uint32_t more = b.more;
    handOnInOrder({b.index, at, b.transit, false}, handOn);
    if (more != kNoEntry) [[unlikely]] {
      handOnMore(at, more, handOn);
    }
  }

  template <class HandOn>
  [[gnu::noinline]] void handOnMore(std::int64_t at, std::uint32_t more, HandOn& handOn) {
    while (more != kNoEntry) {
      const Entry e = entries[more];
      entries[more].next = freeEntry;
      freeEntry = more;
      --inCalendar;
      handOnInOrder({e.index, at, e.transit, false}, handOn);
      more = e.next;
    }
  }

  // Hands on everything still held.
  template <class HandOn>
  void finish(HandOn& handOn) {
    if (holdAll) {
      while (!far.empty()) {
        std::pop_heap(far.begin(), far.end(), after);
        const Arrival a = far.back();
        far.pop_back();
        handOnOne(a, handOn);
      }
      return;
    }
    while (inCalendar > 0 || !far.empty()) {
      const std::int64_t end =
          inCalendar > 0 ? walked + kCalendarSpan - 1 : far.front().at + kCalendarSpan - 1;
      walkTo(end, handOn);
    }
  }
};

}  // namespace rtpsim::report::detail
