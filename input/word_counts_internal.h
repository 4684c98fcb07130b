// The word counts' fast path, for the first read that appends them and the
// frame loops that read them back, one count a frame.
//
// The layout: a count below 128 takes one byte; any other count up to 10000
// two bytes, high part first with the top bit set (first bytes 0x80 to
// 0xA7). A count equal to the one before is folded into a repeat byte:
// 0xA8 + k stands for k + 1 repeats (up to 88). Chunks are never moved, and
// a two-byte count never straddles two chunks.
//
// Idioms (docs/fast_paths.md): the functions are inline so that a reader in
// a local of the loop stays in registers (the aliasing rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/word_counts.h"

namespace rtpsim::detail {

inline constexpr std::size_t kWordCountChunkSize = std::size_t{1} << 16;
inline constexpr std::uint8_t kWordCountRepeat = 0xA8;

inline std::uint8_t* wordCountRoom(WordCounts& counts, std::size_t size) {
  if (counts.chunks.empty() || kWordCountChunkSize - counts.chunkSizes.back() < size) {
    counts.chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kWordCountChunkSize));
    counts.chunkSizes.push_back(0);
  }
  std::uint8_t* const p = counts.chunks.back().get() + counts.chunkSizes.back();
  counts.chunkSizes.back() += size;
  return p;
}

// The k more of the count appended last raise the repeat byte after it, and
// new ones once it holds 88.
inline void appendWordCountRepeats(WordCounts& counts, std::uint64_t k) {
  counts.frames += k;
  while (k != 0) {
    if (counts.repeat == nullptr || *counts.repeat == 0xFF) {
      counts.repeat = wordCountRoom(counts, 1);
      *counts.repeat = kWordCountRepeat - 1;
    }
    const auto room = static_cast<std::uint64_t>(0xFF - *counts.repeat);
    const std::uint64_t added = k < room ? k : room;
    *counts.repeat = static_cast<std::uint8_t>(*counts.repeat + added);
    k -= added;
  }
}

inline void appendWordCount(WordCounts& counts, std::uint16_t n) {
  if (counts.frames != 0 && n == counts.last) {
    detail::appendWordCountRepeats(counts, 1);
    return;
  }
  if (n < 0x80) {
    counts.repeat = nullptr;
    *wordCountRoom(counts, 1) = static_cast<std::uint8_t>(n);
  } else {
    counts.repeat = nullptr;
    std::uint8_t* const p = wordCountRoom(counts, 2);
    p[0] = static_cast<std::uint8_t>(0x80 | (n >> 8));
    p[1] = static_cast<std::uint8_t>(n);
  }
  counts.last = n;
  ++counts.frames;
}

// Inline, by the aliasing rule: a reader made by a call would have had its
// address go to that call.
inline WordCountReader readWordCounts(const WordCounts& counts) {
  WordCountReader reader;
  reader.counts = &counts;
  return reader;
}

inline std::uint16_t nextWordCount(WordCountReader& reader) {
  if (reader.repeats != 0) {
    --reader.repeats;
    return reader.last;
  }
  if (reader.p == reader.end) {
    reader.p = reader.counts->chunks[reader.chunk].get();
    reader.end = reader.p + reader.counts->chunkSizes[reader.chunk];
    ++reader.chunk;
  }
  const std::uint8_t first = *reader.p++;
  if (first < 0x80) {
    reader.last = first;
  } else if (first < kWordCountRepeat) {
    reader.last = static_cast<std::uint16_t>((first & 0x7F) << 8 | *reader.p++);
  } else {
    reader.repeats = first - kWordCountRepeat;
  }
  return reader.last;
}

}  // namespace rtpsim::detail
