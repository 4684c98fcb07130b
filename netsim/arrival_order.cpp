#include "netsim/arrival_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtpsim {

namespace {

// While few frames are in flight, small blocks keep the words that come and
// go within the processor's caches. Once more are needed, blocks are large
// enough for huge pages, since first touching that much fresh memory page by
// page costs more than the copies. Either holds several largest frames.
constexpr std::size_t kSmallBlockSize = std::size_t{1} << 18;
constexpr std::size_t kLargeBlockSize = kHugePageSize;
constexpr std::size_t kSmallBlocks = 8;

// A block with room for `size` bytes, taken from the free ones or made.
std::uint32_t blockWithRoom(ArrivalOrder& order, std::size_t size) {
  if (!order.blocks.empty() &&
      order.blocks[order.current].size - order.blocks[order.current].used >= size) {
    return order.current;
  }
  if (!order.blocks.empty() && order.blocks[order.current].frames == 0) {
    // The current block is empty already: start it over.
    order.blocks[order.current].used = 0;
    return order.current;
  }
  if (order.freeBlocks.empty()) {
    const std::size_t blockSize =
        order.blocks.size() < kSmallBlocks ? kSmallBlockSize : kLargeBlockSize;
    order.blocks.push_back(InFlightBlock{allocateByteBlock(blockSize), blockSize, 0, 0});
    order.current = static_cast<std::uint32_t>(order.blocks.size() - 1);
  } else {
    order.current = order.freeBlocks.back();
    order.freeBlocks.pop_back();
    order.blocks[order.current].used = 0;
  }
  return order.current;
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

void prefetchAhead(const ArrivalOrder& order) {
  const std::size_t count = order.buckets.size();
  std::size_t at = order.nextBucket + kFetchFrameAhead;
  at -= at >= count ? count : 0;
  if (const std::uint32_t f = order.buckets[at].last; f != kNoFrame) {
    prefetch(&order.frames[f]);
  }
  at = order.nextBucket + kFetchWordsAhead;
  at -= at >= count ? count : 0;
  if (const std::uint32_t f = order.buckets[at].last; f != kNoFrame) {
    prefetch(order.frames[f].words);
  }
}

void sortDue(ArrivalOrder& order) {
  const std::size_t count = order.due.size();
  if (count <= 16) {
    // A stable insertion sort, for the few frames a slot mostly has.
    for (std::size_t k = 1; k < count; ++k) {
      const std::uint32_t f = order.due[k];
      const std::uint32_t time = order.frames[f].rcvTime;
      std::size_t at = k;
      for (; at > 0 && order.frames[order.due[at - 1]].rcvTime > time; --at) {
        order.due[at] = order.due[at - 1];
      }
      order.due[at] = f;
    }
    return;
  }
  order.dueKeys.clear();
  for (std::size_t k = 0; k < count; ++k) {
    order.dueKeys.push_back(std::uint64_t{order.frames[order.due[k]].rcvTime} << 32 | k);
  }
  std::sort(order.dueKeys.begin(), order.dueKeys.end());
  order.sorting.assign(order.due.begin(), order.due.end());
  for (std::size_t k = 0; k < count; ++k) {
    order.due[k] = order.sorting[order.dueKeys[k] & 0xFFFFFFFF];
  }
}

void startArrivalOrder(ArrivalOrder& order, std::uint32_t packetDuration, std::int32_t largestEntry,
                       std::uint64_t slots) {
  order.packetDuration = packetDuration;
  order.durationShift = 0;
  while ((5u << order.durationShift) < packetDuration) {
    ++order.durationShift;
  }
  // A frame sent in slot p leaves by slot p + ceil(largest / duration), or
  // in the slot after p where it arrives at once: so many slots ahead the
  // ring must reach, or past the end of the stream, whichever is nearer.
  const std::uint64_t ahead = std::max<std::uint64_t>(
      largestEntry <= 0 ? 0 : slotOf(order, static_cast<std::uint32_t>(largestEntry)), 1);
  if (ahead + 2 <= 2 * (slots + 1)) {
    order.buckets.assign(ahead + 2, ArrivalBucket{});
    order.lastSlot = ~std::uint64_t{0};
  } else {
    order.buckets.assign(slots + 2, ArrivalBucket{});
    order.lastSlot = slots;
  }
  order.nextSlot = 0;
  order.nextBucket = 0;
  order.unpacked.resize(2 * std::size_t{kMaxG192Words});
  // A frame sent in slot p has left by the start of slot p + ahead, or by
  // the end of the stream: the frames of as many slots as there are buckets
  // cover every frame in flight.
  order.framesPerSlot = std::max<std::uint32_t>(packetDuration / kFramePeriod, 1);
  order.capacity = static_cast<std::uint32_t>(order.framesPerSlot * order.buckets.size());
  // Each place is written before it is read: its memory is first touched
  // as the frames come, on huge pages where there are many.
  order.frameBytes = allocateByteBlock(order.capacity * sizeof(InFlightFrame));
  order.frames = reinterpret_cast<InFlightFrame*>(order.frameBytes.get());
  order.fetchAhead = order.capacity > kFetchAheadFrames;
  order.slotFirstId = 0;
  order.slotPlace = 0;
  order.keptSlot = 0;
  for (std::uint32_t k = 0; k < order.framesPerSlot; ++k) {
    order.frames[k].borrowed = false;
  }
  order.inFlight = 0;
}

namespace {

// The eight words of every byte of hard bits.
constexpr auto kHardBitWords = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (std::size_t b = 0; b < 256; ++b) {
    for (std::size_t k = 0; k < 8; ++k) {
      table[b][2 * k] = ((b >> k) & 1) != 0 ? 0x81 : 0x7F;
    }
  }
  return table;
}();

}  // namespace

bool packHardBits(const std::uint8_t* words, std::uint16_t n, std::uint8_t* bits) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  }
  // Four words at a time, as one little-endian 64-bit number: with 0x007F
  // taken away (by xor) each good word is 0x0000 or 0x00FE; anything else
  // leaves a bit outside 0x00FE, or one of bits 2 to 7 after adding 2.
  // Bit 1 of each word of two such numbers (the second moved up by 4) is
  // gathered into bits 45 to 52 by one multiplication: one byte of bits.
  constexpr std::uint64_t kLow = 0x007F007F007F007Full;
  std::uint64_t bad = 0;
  const std::size_t bytes = n / 8;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen words at a time where the processor has 128-bit registers: each
  // word compared with both values, the comparisons narrowed to one byte a
  // word, and their top bits gathered, word k into bit k.
  const __m128i zero = _mm_set1_epi16(0x007F);
  const __m128i one = _mm_set1_epi16(0x0081);
  int good = 0xFFFF;
  for (; i + 2 <= bytes; i += 2) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 16 * i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 16 * i + 16));
    const __m128i firstOne = _mm_cmpeq_epi16(first, one);
    const __m128i secondOne = _mm_cmpeq_epi16(second, one);
    good &=
        _mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(firstOne, _mm_cmpeq_epi16(first, zero)),
                                          _mm_or_si128(secondOne, _mm_cmpeq_epi16(second, zero))));
    const auto set =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(firstOne, secondOne)));
    bits[i] = static_cast<std::uint8_t>(set);
    bits[i + 1] = static_cast<std::uint8_t>(set >> 8);
  }
  bad |= good != 0xFFFF ? 1 : 0;
#endif
  for (; i < bytes; ++i) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, words + 16 * i, 8);
    std::memcpy(&second, words + 16 * i + 8, 8);
    first ^= kLow;
    second ^= kLow;
    bad |= (first & 0xFF01FF01FF01FF01ull) |
           ((first + 0x0002000200020002ull) & 0x00FC00FC00FC00FCull) |
           (second & 0xFF01FF01FF01FF01ull) |
           ((second + 0x0002000200020002ull) & 0x00FC00FC00FC00FCull);
    const std::uint64_t set =
        ((first >> 1) & 0x0001000100010001ull) | ((second >> 1) & 0x0001000100010001ull) << 4;
    bits[i] = static_cast<std::uint8_t>((set * 0x0000200040008001ull) >> 45);
  }
  if (bytes < hardBitsSize(n)) {
    bits[bytes] = 0;
  }
  for (std::size_t k = 8 * bytes; k < n; ++k) {
    const auto word = static_cast<std::uint16_t>(words[2 * k] | words[2 * k + 1] << 8);
    bad |= word != 0x007F && word != 0x0081 ? 1 : 0;
    bits[k / 8] = static_cast<std::uint8_t>(bits[k / 8] | (word == 0x0081 ? 1 : 0) << (k % 8));
  }
  return bad == 0;
}

void unpackHardBits(const std::uint8_t* bits, std::uint16_t n, std::uint8_t* words) {
  const std::size_t whole = n / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    std::memcpy(words + 16 * i, kHardBitWords[bits[i]].data(), 16);
  }
  for (std::size_t k = 8 * whole; k < n; ++k) {
    words[2 * k] = ((bits[k / 8] >> (k % 8)) & 1) != 0 ? 0x81 : 0x7F;
    words[2 * k + 1] = 0;
  }
}

namespace {

// Copies the words of the frame `f` when they are still borrowed.
void keepWords(ArrivalOrder& order, std::uint32_t f) {
  InFlightFrame& held = order.frames[f];
  if (!held.borrowed) {
    // Gone already, never there, or kept before.
    return;
  }
  std::size_t size = 2 * std::size_t{held.n};
  const std::uint32_t b = blockWithRoom(order, size);
  InFlightBlock& block = order.blocks[b];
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
  held.borrowed = false;
}

}  // namespace

void keepInFlightWords(ArrivalOrder& order) {
  // The slots from keptSlot to the one whose frames are being added, which
  // may take more frames after this call.
  const std::uint64_t sending = order.nextSlot == 0 ? 0 : order.nextSlot - 1;
  const std::uint64_t slots = sending + 1 - std::min(order.keptSlot, sending);
  order.keptSlot = sending;
  if (order.inFlight == 0) {
    return;
  }
  // The places of those slots, at most the whole ring: with short delays a
  // reader's block holds far more frames than the ring.
  const std::size_t capacity = order.capacity;
  const std::size_t places =
      static_cast<std::size_t>(std::min<std::uint64_t>(slots, order.buckets.size())) *
      order.framesPerSlot;
  // Back from the end of the places of the slot being sent.
  std::size_t f = order.slotPlace + order.framesPerSlot + capacity - places;
  f -= f >= capacity ? capacity : 0;
  for (std::size_t k = 0; k < places; ++k) {
    keepWords(order, static_cast<std::uint32_t>(f));
    f = f + 1 == capacity ? 0 : f + 1;
  }
}

void releaseWords(ArrivalOrder& order, std::uint32_t block) {
  if (--order.blocks[block].frames == 0 && block != order.current) {
    order.freeBlocks.push_back(block);
  }
}

std::vector<std::uint32_t> slotsAheadOfEntries(const ArrivalOrder& order,
                                               const DelayProfile& profile) {
  std::vector<std::uint32_t> ahead(profile.entries.size());
  for (std::size_t i = 0; i < ahead.size(); ++i) {
    const std::int32_t entry = profile.entries[i];
    ahead[i] = entry < 0
                   ? 0
                   : static_cast<std::uint32_t>(slotOf(order, static_cast<std::uint32_t>(entry)));
  }
  return ahead;
}

std::size_t framesInFlight(const ArrivalOrder& order) {
  return order.inFlight;
}

}  // namespace rtpsim
