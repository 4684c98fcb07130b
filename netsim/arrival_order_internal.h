// The arrival order's fast path, for the second read's loop
// (netsim/pipeline.cpp), which adds every arriving frame of the stream and
// hands out a bucket at the start of every packet slot.
//
// Words used here: a frame *leaves* at the start of the first slot whose
// sending time is at least its arrival time, its *leaving slot*; the
// frames that leave at one slot's start are that slot's *bucket*; a
// frame's *place* is its entry in the ring of frames; its words are *lent*
// while they are still where the caller put them, and *kept* once copied
// into the stage's blocks; `deliver` is the caller's callable that takes
// each frame as it leaves.
//
// Idioms (each described in docs/fast_paths.md):
// - The ring: the buckets form a ring, one per slot, as many as the largest
//   delay spans slots (or, for a delay longer than the stream, one per slot
//   of the stream plus one that takes every frame arriving after the last
//   slot); the frames in flight sit in a ring of places, as many for each
//   bucket as a slot has frames, a frame at a place of its sending slot's
//   bucket. A frame leaves at the latest as many slots after its own as the
//   ring holds buckets, so its place is free again by the time the ring
//   comes round to it: nothing is taken or given back per frame. Every
//   index into a ring moves by ringIndex.
// - Slots ahead: the leaving slot is the sending slot plus a number worked
//   out once per profile entry (slotsAheadOfEntries), not a division per
//   frame.
// - A bucket is a list through the frames, the one sent last first, so a
//   frame joins it touching only the bucket; buckets of one or two frames
//   are put in order without sorting.
// - Lent words: most frames leave before the reader moves on and are
//   copied once, into the packet file. Kept words are packed one after the
//   other into blocks, a block used again once every frame in it has left;
//   frames of hard bits are kept as one bit a word (netsim/hard_bits.h).
// - Fetch ahead: where the frames in flight spread beyond the caches, the
//   frames and words of the buckets a few slots ahead are asked for early.
// - The aliasing rule: `deliver`, which holds the packet writer's position,
//   is copied into a local around the calls that are not inlined
//   (callWithCopy), and the common ways are always inline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/byte_block.h"
#include "common/types.h"
#include "netsim/arrival_order.h"
#include "netsim/hard_bits.h"

namespace rtpsim::detail {

inline constexpr std::uint32_t kNoFrame = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;

// A frame in flight: its record fields, where its words are and the frame
// sent before it in its bucket.
struct InFlightFrame {
  std::uint32_t rcvTime = 0;
  std::uint32_t rtpTs = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint16_t n = 0;
  std::uint32_t next = kNoFrame;
  const std::uint8_t* words = nullptr;
  std::uint32_t block = kNoBlock;  // the block holding the kept words
  bool lent = false;               // in flight, its words where the caller put them
  bool packed = false;             // its kept words are hard bits, one bit a word
};

// The frames that leave at the start of one slot: the one sent last.
struct ArrivalBucket {
  std::uint32_t last = kNoFrame;
};

struct InFlightBlock {
  ByteBlock bytes;
  std::size_t size = 0;
  std::size_t used = 0;
  std::uint32_t frames = 0;  // frames in flight whose words are here
};

// The stage's state. Invariants: the bucket of slot `nextSlot` (the first
// not handed out) is `buckets[nextBucket]`; the frames of the slot before
// it, the one being sent, take the places from `slotPlace` on, the first
// of them with frame index `slotFirstId`; `inFlight` counts the frames in
// the buckets; the frames of the slots from `keptSlot` on may still be lent.
struct ArrivalRing {
  std::uint32_t packetDuration = kFramePeriod;
  std::uint32_t durationShift = 2;  // packetDuration is 5 << durationShift
  std::uint32_t framesPerSlot = 1;
  std::vector<ArrivalBucket> buckets;
  bool fetchAhead = false;                     // the frames in flight may spread beyond the caches
  std::uint64_t lastSlot = ~std::uint64_t{0};  // later slots are folded into it
  std::uint64_t nextSlot = 0;
  std::size_t nextBucket = 0;
  ByteBlock frameBytes;  // the memory of `frames`
  // `capacity` places, each written before it is read: at the start of
  // its slot (free) or by the frame that takes it
  InFlightFrame* frames = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t slotFirstId = 0;
  std::uint32_t slotPlace = 0;
  std::uint64_t keptSlot = 0;
  std::size_t inFlight = 0;
  // The frames of a bucket of several, in sending order and then sorted, and
  // the keys that sort them (the arrival time above the place in sending
  // order).
  std::vector<std::uint32_t> leaving;
  std::vector<std::uint64_t> leavingKeys;
  std::vector<std::uint32_t> sorting;
  std::vector<InFlightBlock> blocks;
  std::vector<std::uint32_t> freeBlocks;
  std::uint32_t current = 0;           // the block that takes the next words, when any
  std::vector<std::uint8_t> unpacked;  // the words of the packed frame handed out last
};

// Makes `ring` ready, as startArrivalOrder of arrival_order.h.
void startArrivalRing(ArrivalRing& ring, std::uint32_t packetDuration, std::int32_t largestEntry,
                      std::uint64_t slots);

// Returns `at` (less than twice `size`) moved into a ring of `size`.
inline std::size_t ringIndex(std::size_t at, std::size_t size) {
  return at >= size ? at - size : at;
}

// Returns the slot at whose start a frame arriving at `time` may leave: the
// first whose sending time is at least `time`. The packet duration is
// 5 · 2^k, so the division is a shift and a division by the constant 5.
inline std::uint64_t slotOf(const ArrivalRing& ring, std::uint32_t time) {
  const std::uint64_t rounded = std::uint64_t{time} + ring.packetDuration - 1;
  return (rounded >> ring.durationShift) / 5;
}

// Takes a frame that arrives, of the slot whose arrivals were handed out
// last, which leaves at the start of slot `leaving`. Inline, so that the
// frame's fields stay in registers instead of being stored and read back.
[[gnu::always_inline]] inline void addArrivalLeaving(ArrivalRing& ring,
                                                     const ArrivingFrame& arriving,
                                                     std::uint64_t leaving) {
  const std::uint32_t f = ring.slotPlace + (arriving.frameId - ring.slotFirstId);
  const std::uint64_t slot = std::min(std::max(leaving, ring.nextSlot), ring.lastSlot);
  const std::size_t at = ringIndex(ring.nextBucket + static_cast<std::size_t>(slot - ring.nextSlot),
                                   ring.buckets.size());
  ArrivalBucket& bucket = ring.buckets[at];
  ring.frames[f] = InFlightFrame{arriving.rcvTime, arriving.rtpTs, arriving.rtpSeqNo,
                                 arriving.frame.n, bucket.last,    arriving.frame.words,
                                 kNoBlock,         true,           false};
  bucket.last = f;
  ++ring.inFlight;
}

// Makes the slot before `nextSlot`, whose bucket is `bucket`, the one whose
// frames are added, its places free.
inline void startSlot(ArrivalRing& ring, std::size_t bucket) {
  ring.slotPlace = static_cast<std::uint32_t>(bucket) * ring.framesPerSlot;
  ring.slotFirstId = static_cast<std::uint32_t>(ring.nextSlot - 1) * ring.framesPerSlot;
  // One or two frames a slot.
  ring.frames[ring.slotPlace].lent = false;
  ring.frames[ring.slotPlace + ring.framesPerSlot - 1].lent = false;
}

// Copies the words of every frame still in flight that came since the last
// call, so that the memory they were in can be used again.
void keepInFlightWords(ArrivalRing& ring);

// Lets go of the kept words of a frame that leaves.
void releaseWords(ArrivalRing& ring, std::uint32_t block);

// Asks for the frames and words of the buckets a few slots ahead.
void prefetchAhead(const ArrivalRing& ring);

// Sorts `leaving`, the frames of one bucket in sending order, by arrival
// time; ties keep their order.
void sortLeaving(ArrivalRing& ring);

// Hands the frame `f`, which leaves now, to `deliver` as an RtpFrameRecord
// whose words stay valid during the call.
template <typename Deliver>
[[gnu::always_inline]] inline void deliverFrame(ArrivalRing& ring, std::uint32_t f,
                                                Deliver& deliver) {
  InFlightFrame& held = ring.frames[f];
  --ring.inFlight;
  held.lent = false;
  const std::uint8_t* words = held.words;
  if (held.block != kNoBlock) {
    // Nothing reuses the block before the next keepInFlightWords.
    releaseWords(ring, held.block);
    if (held.packed) {
      unpackHardBits(words, held.n, ring.unpacked.data());
      words = ring.unpacked.data();
    }
  }
  const G192Frame frame{words, held.n};
  deliver(RtpFrameRecord{held.rcvTime, held.rtpSeqNo, held.rtpTs, &frame});
}

// Calls `call` with `deliver`, through a copy taken back afterwards where it
// can be assigned, by the aliasing rule: the caller's `deliver` then goes to
// no call that is not inlined.
template <typename Deliver, typename Call>
[[gnu::always_inline]] inline void callWithCopy(Deliver& deliver, Call call) {
  if constexpr (std::is_copy_assignable_v<Deliver>) {
    Deliver copy = deliver;
    call(copy);
    deliver = copy;
  } else {
    call(deliver);
  }
}

// The frames of a bucket of several, from `last`, the one sent last.
template <typename Deliver>
[[gnu::noinline]] void deliverSeveral(ArrivalRing& ring, std::uint32_t last, Deliver& deliver) {
  ring.leaving.clear();
  for (std::uint32_t f = last; f != kNoFrame; f = ring.frames[f].next) {
    ring.leaving.push_back(f);
  }
  std::reverse(ring.leaving.begin(), ring.leaving.end());
  sortLeaving(ring);
  for (const std::uint32_t f : ring.leaving) {
    deliverFrame(ring, f, deliver);
  }
}

// Hands out the frames that leave at the start of the slot `nextSlot` and
// moves on to the next slot. Most buckets hold one frame or none, and two
// are put in order without sorting.
template <typename Deliver>
[[gnu::always_inline]] inline void deliverBucket(ArrivalRing& ring, Deliver& deliver) {
  if (ring.fetchAhead) {
    prefetchAhead(ring);
  }
  const std::size_t leaving = ring.nextBucket;
  ArrivalBucket& bucket = ring.buckets[leaving];
  const std::uint32_t last = bucket.last;
  bucket.last = kNoFrame;
  ++ring.nextSlot;
  ring.nextBucket = ringIndex(ring.nextBucket + 1, ring.buckets.size());
  startSlot(ring, leaving);
  if (last == kNoFrame) {
    return;
  }
  const std::uint32_t before = ring.frames[last].next;
  if (before == kNoFrame) {
    deliverFrame(ring, last, deliver);
  } else if (ring.frames[before].next == kNoFrame) {
    const bool inOrder = ring.frames[before].rcvTime <= ring.frames[last].rcvTime;
    deliverFrame(ring, inOrder ? before : last, deliver);
    deliverFrame(ring, inOrder ? last : before, deliver);
  } else {
    callWithCopy(deliver, [&ring, last](Deliver& copy) { deliverSeveral(ring, last, copy); });
  }
}

// The buckets up to the start of packet slot `slot`, from a later one than
// the next, or at the end.
template <typename Deliver>
[[gnu::noinline]] void deliverThrough(ArrivalRing& ring, std::uint64_t slot, Deliver& deliver) {
  while (ring.nextSlot <= slot) {
    if (ring.inFlight == 0) {
      // Every bucket is empty: the ring moves on to the slot after this one.
      if (slot != ~std::uint64_t{0}) {
        ring.nextSlot = slot + 1;
        const auto leaving = static_cast<std::size_t>(slot % ring.buckets.size());
        ring.nextBucket = ringIndex(leaving + 1, ring.buckets.size());
        startSlot(ring, leaving);
        // Nothing is lent, and the places of the slots passed over were
        // never made free.
        ring.keptSlot = slot;
      }
      return;
    }
    deliverBucket(ring, deliver);
  }
}

// handOutArrivals of arrival_order.h, inline for the loop that calls it.
template <typename Deliver>
[[gnu::always_inline]] inline void handOutArrivals(ArrivalRing& ring, std::uint64_t slot,
                                                   Deliver&& deliver) {
  if (ring.nextSlot == slot) {
    deliverBucket(ring, deliver);
  } else {
    callWithCopy(deliver, [&ring, slot](std::remove_reference_t<Deliver>& copy) {
      deliverThrough(ring, slot, copy);
    });
  }
}

}  // namespace rtpsim::detail
