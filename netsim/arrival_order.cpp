#include "netsim/arrival_order.h"

#include <algorithm>
#include <cstring>

#include "netsim/arrival_order_internal.h"

namespace rtpsim {

namespace detail {

namespace {

// While few frames are in flight, small blocks keep the words that come and
// go within the processor's caches. Once more are needed, blocks are large
// enough for huge pages, since first touching that much fresh memory page by
// page costs more than the copies. Either holds several largest frames.
constexpr std::size_t kSmallBlockSize = std::size_t{1} << 18;
constexpr std::size_t kLargeBlockSize = kHugePageSize;
constexpr std::size_t kSmallBlocks = 8;

// A block with room for `size` bytes, taken from the free ones or made.
std::uint32_t blockWithRoom(ArrivalRing& ring, std::size_t size) {
  if (!ring.blocks.empty() &&
      ring.blocks[ring.current].size - ring.blocks[ring.current].used >= size) {
    return ring.current;
  }
  if (!ring.blocks.empty() && ring.blocks[ring.current].frames == 0) {
    // The current block is empty already: start it over.
    ring.blocks[ring.current].used = 0;
    return ring.current;
  }
  if (ring.freeBlocks.empty()) {
    const std::size_t blockSize =
        ring.blocks.size() < kSmallBlocks ? kSmallBlockSize : kLargeBlockSize;
    ring.blocks.push_back(InFlightBlock{allocateByteBlock(blockSize), blockSize, 0, 0});
    ring.current = static_cast<std::uint32_t>(ring.blocks.size() - 1);
  } else {
    ring.current = ring.freeBlocks.back();
    ring.freeBlocks.pop_back();
    ring.blocks[ring.current].used = 0;
  }
  return ring.current;
}

// Where the frames in flight spread far beyond the caches, the next frame
// of a bucket and its words are each a wait for memory. The buckets leave
// in order, so the frame sent last into a bucket some slots ahead is
// fetched now, and the words of the one a few slots ahead, whose frame was
// fetched a few slots ago.
constexpr std::size_t kFetchFrameAhead = 16;
// Below this many places for frames, they all stay within the caches.
constexpr std::size_t kFetchAheadFrames = 4096;
constexpr std::size_t kFetchWordsAhead = 8;

// Asks for the cache line at `p` without waiting for it. g++ 12 drops its
// own builtin from this code (its dead-code pass removes a prefetch whose
// address comes from loads that nothing else uses); clang keeps it.
void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace

void prefetchAhead(const ArrivalRing& ring) {
  const std::size_t count = ring.buckets.size();
  if (const std::uint32_t f =
          ring.buckets[ringIndex(ring.nextBucket + kFetchFrameAhead, count)].last;
      f != kNoFrame) {
    prefetch(&ring.frames[f]);
  }
  if (const std::uint32_t f =
          ring.buckets[ringIndex(ring.nextBucket + kFetchWordsAhead, count)].last;
      f != kNoFrame) {
    prefetch(ring.frames[f].words);
  }
}

void sortLeaving(ArrivalRing& ring) {
  const std::size_t count = ring.leaving.size();
  if (count <= 16) {
    // A stable insertion sort, for the few frames a slot mostly has.
    for (std::size_t k = 1; k < count; ++k) {
      const std::uint32_t f = ring.leaving[k];
      const std::uint32_t time = ring.frames[f].rcvTime;
      std::size_t at = k;
      for (; at > 0 && ring.frames[ring.leaving[at - 1]].rcvTime > time; --at) {
        ring.leaving[at] = ring.leaving[at - 1];
      }
      ring.leaving[at] = f;
    }
    return;
  }
  ring.leavingKeys.clear();
  for (std::size_t k = 0; k < count; ++k) {
    ring.leavingKeys.push_back(std::uint64_t{ring.frames[ring.leaving[k]].rcvTime} << 32 | k);
  }
  std::sort(ring.leavingKeys.begin(), ring.leavingKeys.end());
  ring.sorting.assign(ring.leaving.begin(), ring.leaving.end());
  for (std::size_t k = 0; k < count; ++k) {
    ring.leaving[k] = ring.sorting[ring.leavingKeys[k] & 0xFFFFFFFF];
  }
}

void startArrivalRing(ArrivalRing& ring, std::uint32_t packetDuration, std::int32_t largestEntry,
                      std::uint64_t slots) {
  ring.packetDuration = packetDuration;
  ring.durationShift = 0;
  while ((5u << ring.durationShift) < packetDuration) {
    ++ring.durationShift;
  }
  // A frame sent in slot p leaves by slot p + ceil(largest / duration), or
  // in the slot after p where it arrives at once: so many slots ahead the
  // ring must reach, or past the end of the stream, whichever is nearer.
  const std::uint64_t ahead = std::max<std::uint64_t>(
      largestEntry <= 0 ? 0 : slotOf(ring, static_cast<std::uint32_t>(largestEntry)), 1);
  if (ahead + 2 <= 2 * (slots + 1)) {
    ring.buckets.assign(ahead + 2, ArrivalBucket{});
    ring.lastSlot = ~std::uint64_t{0};
  } else {
    ring.buckets.assign(slots + 2, ArrivalBucket{});
    ring.lastSlot = slots;
  }
  ring.nextSlot = 0;
  ring.nextBucket = 0;
  ring.unpacked.resize(2 * std::size_t{kMaxG192Words});
  // A frame sent in slot p has left by the start of slot p + ahead, or by
  // the end of the stream: the frames of as many slots as there are buckets
  // cover every frame in flight.
  ring.framesPerSlot = std::max<std::uint32_t>(packetDuration / kFramePeriod, 1);
  ring.capacity = static_cast<std::uint32_t>(ring.framesPerSlot * ring.buckets.size());
  // Each place is written before it is read: its memory is first touched
  // as the frames come, on huge pages where there are many.
  ring.frameBytes = allocateByteBlock(ring.capacity * sizeof(InFlightFrame));
  ring.frames = reinterpret_cast<InFlightFrame*>(ring.frameBytes.get());
  ring.fetchAhead = ring.capacity > kFetchAheadFrames;
  ring.slotFirstId = 0;
  ring.slotPlace = 0;
  ring.keptSlot = 0;
  for (std::uint32_t k = 0; k < ring.framesPerSlot; ++k) {
    ring.frames[k].lent = false;
  }
  ring.inFlight = 0;
}

namespace {

// Copies the words of the frame `f` when they are still lent.
void keepWords(ArrivalRing& ring, std::uint32_t f) {
  InFlightFrame& held = ring.frames[f];
  if (!held.lent) {
    // Gone already, never there, or kept before.
    return;
  }
  std::size_t size = 2 * std::size_t{held.n};
  const std::uint32_t b = blockWithRoom(ring, size);
  InFlightBlock& block = ring.blocks[b];
  std::uint8_t* const words = block.bytes.get() + block.used;
  held.packed = packHardBits(held.words, held.n, words);
  if (held.packed) {
    size = hardBitsSize(held.n);
  } else if (size != 0) {
    std::memcpy(words, held.words, size);
  }
  block.used += size;
  ++block.frames;
  held.words = words;
  held.block = b;
  held.lent = false;
}

}  // namespace

void keepInFlightWords(ArrivalRing& ring) {
  // The slots from keptSlot to the one whose frames are being added, which
  // may take more frames after this call.
  const std::uint64_t sending = ring.nextSlot == 0 ? 0 : ring.nextSlot - 1;
  const std::uint64_t slots = sending + 1 - std::min(ring.keptSlot, sending);
  ring.keptSlot = sending;
  if (ring.inFlight == 0) {
    return;
  }
  // The places of those slots, at most the whole ring: with short delays a
  // reader's block holds far more frames than the ring.
  const std::size_t capacity = ring.capacity;
  const std::size_t places =
      static_cast<std::size_t>(std::min<std::uint64_t>(slots, ring.buckets.size())) *
      ring.framesPerSlot;
  // Back from the end of the places of the slot being sent.
  std::size_t f = ringIndex(ring.slotPlace + ring.framesPerSlot + capacity - places, capacity);
  for (std::size_t k = 0; k < places; ++k) {
    keepWords(ring, static_cast<std::uint32_t>(f));
    f = ringIndex(f + 1, capacity);
  }
}

void releaseWords(ArrivalRing& ring, std::uint32_t block) {
  if (--ring.blocks[block].frames == 0 && block != ring.current) {
    ring.freeBlocks.push_back(block);
  }
}

}  // namespace detail

ArrivalOrder::ArrivalOrder() = default;
ArrivalOrder::~ArrivalOrder() = default;

void startArrivalOrder(ArrivalOrder& order, std::uint32_t packetDuration, std::int32_t largestEntry,
                       std::uint64_t slots) {
  order.ring = std::make_unique<detail::ArrivalRing>();
  detail::startArrivalRing(*order.ring, packetDuration, largestEntry, slots);
}

std::vector<std::uint32_t> slotsAheadOfEntries(const ArrivalOrder& order,
                                               const DelayProfile& profile) {
  std::vector<std::uint32_t> ahead(profile.entries.size());
  for (std::size_t i = 0; i < ahead.size(); ++i) {
    const std::int32_t entry = profile.entries[i];
    ahead[i] = entry < 0 ? 0
                         : static_cast<std::uint32_t>(
                               detail::slotOf(*order.ring, static_cast<std::uint32_t>(entry)));
  }
  return ahead;
}

void addArrival(ArrivalOrder& order, const ArrivingFrame& frame) {
  detail::addArrivalLeaving(*order.ring, frame, detail::slotOf(*order.ring, frame.rcvTime));
}

void keepInFlightWords(ArrivalOrder& order) {
  detail::keepInFlightWords(*order.ring);
}

namespace {

// A caller's function as a `deliver` that copies as a pointer.
struct FunctionDeliver {
  const std::function<void(const RtpFrameRecord&)>* function;
  void operator()(const RtpFrameRecord& record) const { (*function)(record); }
};

}  // namespace

void handOutArrivals(ArrivalOrder& order, std::uint64_t slot,
                     const std::function<void(const RtpFrameRecord&)>& deliver) {
  detail::handOutArrivals(*order.ring, slot, FunctionDeliver{&deliver});
}

std::size_t framesInFlight(const ArrivalOrder& order) {
  return order.ring->inFlight;
}

}  // namespace rtpsim
