// The arrival-order stage of a stream read a second time: the frames in
// flight, handed out in the order in which they arrive.
//
// A frame that arrives at time t can be written once the packet slot whose
// sending time is at least t begins: every frame sent from then on arrives
// no earlier than t. Frames that arrive at the same time leave in sending
// order. So the stage holds only the frames in flight, as many as the
// largest delay spans packet slots, whatever the length of the stream. It
// needs arrival times that do not wrap past 2^32, and fewer than 2^32
// arriving frames (which such arrival times imply).
//
// The frames wait in a ring of buckets, one per packet slot, keyed by the
// slot at whose start they leave: the largest profile entry bounds how far
// ahead of its sending slot a frame can leave, so the ring has that many
// buckets (or, for a delay longer than the stream, one per slot of the
// stream plus one that takes every frame arriving after the last slot).
// When a bucket's slot begins its frames are put in sending order and
// sorted by arrival time, which keeps ties in sending order.
//
// A frame's words stay where its reader put them for as long as the reader
// keeps them there: with short delays most frames leave before the reader
// moves on, and are copied once, into the packet file. Before the reader
// reuses its memory, the frames still in flight take a copy of their own
// words, packed one after the other into blocks; a block is used again once
// every frame in it has left. So a rare frame of a long delay holds its
// block, and memory comes to the frames sent within the largest delay, not
// the frames in flight alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/types.h"
#include "netsim/channel_model.h"

namespace rtpsim {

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
  std::uint32_t block = kNoBlock;  // the block holding the copy of its words
  bool borrowed = false;           // in flight, its words where the caller put them
  bool packed = false;             // its copy holds hard bits, one bit a word
};

// The frames that leave at the start of one slot, the one sent last first:
// a frame joins its bucket touching only the bucket, which matters where
// the frames in flight spread far beyond the caches.
struct ArrivalBucket {
  std::uint32_t last = kNoFrame;
};

struct InFlightBlock {
  ByteBlock bytes;
  std::size_t size = 0;
  std::size_t used = 0;
  std::uint32_t frames = 0;  // frames in flight whose words are here
};

// The frames in flight sit in a ring of places, as many for each bucket as
// a slot has frames, the frames of a slot at the places of the bucket of
// that slot: a frame leaves at the latest as many slots after its own as
// the ring of buckets holds, so its place is free again by the time the
// ring comes round to it. Nothing is taken or given back per frame, and the
// frames added since the words were last kept are those of the slots from
// `keptSlot` on.
struct ArrivalOrder {
  std::uint32_t packetDuration = kFramePeriod;
  std::uint32_t durationShift = 2;  // packetDuration is 5 << durationShift
  std::uint32_t framesPerSlot = 1;
  std::vector<ArrivalBucket> buckets;
  bool fetchAhead = false;                     // the frames in flight may spread beyond the caches
  std::uint64_t lastSlot = ~std::uint64_t{0};  // later slots are folded into it
  std::uint64_t nextSlot = 0;                  // the first slot whose bucket has not left yet
  std::size_t nextBucket = 0;                  // its bucket
  ByteBlock frameBytes;                        // the memory of `frames`
  // `capacity` places, each written before it is read: at the start of
  // its slot (free) or by the frame that takes it
  InFlightFrame* frames = nullptr;
  std::uint32_t capacity = 0;
  // The slot whose frames are being added: the id of its first frame and
  // that frame's place.
  std::uint32_t slotFirstId = 0;
  std::uint32_t slotPlace = 0;
  std::uint64_t keptSlot = 0;  // the first slot whose frames may still be borrowed
  std::size_t inFlight = 0;
  // The frames of a bucket of several, in sending order and then sorted, and
  // the keys that sort them (the arrival time above the place in sending
  // order).
  std::vector<std::uint32_t> due;
  std::vector<std::uint64_t> dueKeys;
  std::vector<std::uint32_t> sorting;
  std::vector<InFlightBlock> blocks;
  std::vector<std::uint32_t> freeBlocks;
  std::uint32_t current = 0;           // the block that takes the next words, when any
  std::vector<std::uint8_t> unpacked;  // the words of the packed frame handed out last
};

// Makes `order` ready for a stream of `slots` packet slots of
// `packetDuration` (20 or 40) under a profile whose largest entry is
// `largestEntry`.
void startArrivalOrder(ArrivalOrder& order, std::uint32_t packetDuration, std::int32_t largestEntry,
                       std::uint64_t slots);

// A frame of hard bits, every word 0x007F or 0x0081 (the two values of a
// hard-decision G.192 stream), keeps its copy as one bit a word, 0x0081
// set, word k at bit k % 8 of byte k / 8: where nearly the whole stream is
// in flight, first touching sixteen times the memory costs more than
// packing the words and unpacking them once.
inline constexpr std::size_t hardBitsSize(std::uint16_t n) {
  return (std::size_t{n} + 7) / 8;
}

// Packs the `n` words at `words` into hardBitsSize(n) bytes at `bits`;
// false when a word is not a hard bit (`bits` then holds nothing of use).
bool packHardBits(const std::uint8_t* words, std::uint16_t n, std::uint8_t* bits);

// The `n` words of the hard bits at `bits`, at `words` (2 * n bytes).
void unpackHardBits(const std::uint8_t* bits, std::uint16_t n, std::uint8_t* words);

// The slot at whose start a frame arriving at `time` may leave: the first
// whose sending time is at least `time`. The packet duration is 5 · 2^k, so
// the division is a shift and a division by the constant 5.
inline std::uint64_t slotOf(const ArrivalOrder& order, std::uint32_t time) {
  const std::uint64_t rounded = std::uint64_t{time} + order.packetDuration - 1;
  return (rounded >> order.durationShift) / 5;
}

// For every entry of `profile`, the slots after its sending slot at whose
// start a frame that the entry delays may leave (slotOf the entry; 0 for a
// lost one): as arrival times do not wrap and a slot starts at a multiple
// of the packet duration, slotOf of the arrival time is the sending slot
// plus this, and the division is made once per entry instead of once per
// frame, where it would lengthen the chain of steps that finds the bucket.
std::vector<std::uint32_t> slotsAheadOfEntries(const ArrivalOrder& order,
                                               const DelayProfile& profile);

// Takes a frame that arrives (`fate` sent and not lost) of the slot whose
// arrivals were handed out last (of slot 0 before any), which may leave at
// the start of slot `leaving` (slotOf its arrival time). Its words are used
// where they are until keepInFlightWords. Inline, like sendFrame before it:
// the fate stays in registers instead of being stored and read back.
[[gnu::always_inline]] inline void addArrivalLeaving(ArrivalOrder& order, const FrameFate& fate,
                                                     const G192Frame& frame,
                                                     std::uint64_t leaving) {
  const std::uint32_t f = order.slotPlace + (fate.frameId - order.slotFirstId);
  const std::uint64_t slot = std::min(std::max(leaving, order.nextSlot), order.lastSlot);
  std::size_t at = order.nextBucket + static_cast<std::size_t>(slot - order.nextSlot);
  if (at >= order.buckets.size()) {
    at -= order.buckets.size();
  }
  ArrivalBucket& bucket = order.buckets[at];
  order.frames[f] = InFlightFrame{fate.rcvTime, fate.rtpTs, fate.rtpSeqNo, frame.n, bucket.last,
                                  frame.words,  kNoBlock,   true,          false};
  bucket.last = f;
  ++order.inFlight;
}

// The same, the slot found from the arrival time.
[[gnu::always_inline]] inline void addArrival(ArrivalOrder& order, const FrameFate& fate,
                                              const G192Frame& frame) {
  addArrivalLeaving(order, fate, frame, slotOf(order, fate.rcvTime));
}

// Makes the slot before `nextSlot`, whose bucket is `bucket`, the one whose
// frames are added, its places free.
inline void startSlot(ArrivalOrder& order, std::size_t bucket) {
  order.slotPlace = static_cast<std::uint32_t>(bucket) * order.framesPerSlot;
  order.slotFirstId = static_cast<std::uint32_t>(order.nextSlot - 1) * order.framesPerSlot;
  // One or two frames a slot.
  order.frames[order.slotPlace].borrowed = false;
  order.frames[order.slotPlace + order.framesPerSlot - 1].borrowed = false;
}

// Copies the words of every frame still in flight that came since the last
// call, so that the memory they were in can be used again.
void keepInFlightWords(ArrivalOrder& order);

// Lets go of the copy of the words of a frame that leaves.
void releaseWords(ArrivalOrder& order, std::uint32_t block);

// Where the frames in flight spread far beyond the caches: asks for the
// frames and words of the buckets a few slots ahead.
void prefetchAhead(const ArrivalOrder& order);

// Sorts `due`, the frames of one bucket in sending order, by arrival time;
// ties keep their order.
void sortDue(ArrivalOrder& order);

// Hands the frame `f`, which leaves now, to `hand` as an RtpFrameRecord
// whose words stay valid during the call.
template <typename Hand>
[[gnu::always_inline]] inline void handOutFrame(ArrivalOrder& order, std::uint32_t f, Hand& hand) {
  InFlightFrame& held = order.frames[f];
  --order.inFlight;
  held.borrowed = false;
  const std::uint8_t* words = held.words;
  if (held.block != kNoBlock) {
    // Nothing reuses the block before the next keepInFlightWords.
    releaseWords(order, held.block);
    if (held.packed) {
      unpackHardBits(words, held.n, order.unpacked.data());
      words = order.unpacked.data();
    }
  }
  const G192Frame frame{words, held.n};
  hand(RtpFrameRecord{held.rcvTime, held.rtpSeqNo, held.rtpTs, &frame});
}

// Calls `call` with `hand`, through a copy taken back afterwards where the
// hand can be assigned: a hand in a local of the caller's, whose address
// goes to no call that is not inlined, can then stay in registers, where
// the bytes it stores elsewhere cannot make the compiler read it back.
template <typename Hand, typename Call>
[[gnu::always_inline]] inline void callWithHand(Hand& hand, Call call) {
  if constexpr (std::is_copy_assignable_v<Hand>) {
    Hand copy = hand;
    call(copy);
    hand = copy;
  } else {
    call(hand);
  }
}

// The frames of a bucket of several, from `last`, the one sent last.
template <typename Hand>
[[gnu::noinline]] void handOutSeveral(ArrivalOrder& order, std::uint32_t last, Hand& hand) {
  order.due.clear();
  for (std::uint32_t f = last; f != kNoFrame; f = order.frames[f].next) {
    order.due.push_back(f);
  }
  std::reverse(order.due.begin(), order.due.end());
  sortDue(order);
  for (const std::uint32_t f : order.due) {
    handOutFrame(order, f, hand);
  }
}

// Hands out the frames that leave at the start of the slot `nextSlot` and
// moves on to the next slot. Most buckets hold one frame or none, and two
// are put in order without sorting.
template <typename Hand>
[[gnu::always_inline]] inline void handOutBucket(ArrivalOrder& order, Hand& hand) {
  if (order.fetchAhead) {
    prefetchAhead(order);
  }
  const std::size_t leaving = order.nextBucket;
  ArrivalBucket& bucket = order.buckets[leaving];
  const std::uint32_t last = bucket.last;
  bucket.last = kNoFrame;
  ++order.nextSlot;
  if (++order.nextBucket == order.buckets.size()) {
    order.nextBucket = 0;
  }
  startSlot(order, leaving);
  if (last == kNoFrame) {
    return;
  }
  const std::uint32_t before = order.frames[last].next;
  if (before == kNoFrame) {
    handOutFrame(order, last, hand);
  } else if (order.frames[before].next == kNoFrame) {
    const bool inOrder = order.frames[before].rcvTime <= order.frames[last].rcvTime;
    handOutFrame(order, inOrder ? before : last, hand);
    handOutFrame(order, inOrder ? last : before, hand);
  } else {
    callWithHand(hand, [&order, last](Hand& copy) { handOutSeveral(order, last, copy); });
  }
}

// The buckets up to the start of packet slot `slot`, from a later one than
// the next, or at the end.
template <typename Hand>
[[gnu::noinline]] void handOutThrough(ArrivalOrder& order, std::uint64_t slot, Hand& hand) {
  while (order.nextSlot <= slot) {
    if (order.inFlight == 0) {
      // Every bucket is empty: the ring moves on to the slot after this one.
      if (slot != ~std::uint64_t{0}) {
        order.nextSlot = slot + 1;
        const auto leaving = static_cast<std::size_t>(slot % order.buckets.size());
        order.nextBucket = leaving + 1 == order.buckets.size() ? 0 : leaving + 1;
        startSlot(order, leaving);
        // Nothing is borrowed, and the places of the slots passed over
        // were never made free.
        order.keptSlot = slot;
      }
      return;
    }
    handOutBucket(order, hand);
  }
}

// Hands each frame that arrives no later than the start of packet slot
// `slot`, in arrival order (ties in sending order), to `hand` as an
// RtpFrameRecord whose words stay valid during the call. Called with every
// slot in turn (or with a later one), and at the end with the largest
// number, for what is left.
template <typename Hand>
[[gnu::always_inline]] inline void handOutArrivals(ArrivalOrder& order, std::uint64_t slot,
                                                   Hand&& hand) {
  if (order.nextSlot == slot) {
    handOutBucket(order, hand);
  } else {
    callWithHand(hand, [&order, slot](std::remove_reference_t<Hand>& copy) {
      handOutThrough(order, slot, copy);
    });
  }
}

// The number of frames in flight.
std::size_t framesInFlight(const ArrivalOrder& order);

}  // namespace rtpsim
