// The word count of every frame of an input, in file order, without the
// frames: what the first read of a regular input keeps, so that the trace
// can be written and the second read checked without holding the stream.
// About one byte a frame, and one byte for up to 88 frames alike (the
// layout is at the code that writes it, input/word_counts_internal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rtpsim {

// The counts, in chunks of bytes that are never moved. Invariants:
// `chunkSizes` has one entry per chunk, the bytes used in it; `frames`
// counts every count appended; `last` is the count appended last and
// `repeat`, when not null, the repeat byte after it in the last chunk.
struct WordCounts {
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
  std::vector<std::size_t> chunkSizes;
  std::uint64_t frames = 0;
  std::uint16_t last = 0;
  std::uint8_t* repeat = nullptr;
};

// Appends the count `n` (at most kMaxG192Words). Throws std::bad_alloc
// when a new chunk cannot be had.
void appendWordCount(WordCounts& counts, std::uint16_t n);

// Appends `k` more of the count appended last (there is one when k > 0),
// as `k` calls of appendWordCount with it would.
void appendWordCountRepeats(WordCounts& counts, std::uint64_t k);

// Reads the counts of a WordCounts in order. The WordCounts must outlive
// it and take no more counts meanwhile.
struct WordCountReader {
  const WordCounts* counts = nullptr;
  std::size_t chunk = 0;  // the chunk after the one being read
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint16_t last = 0;
  unsigned repeats = 0;  // repeats of `last` still to hand out
};

// Returns a reader at the first count.
WordCountReader readWordCounts(const WordCounts& counts);

// Returns the next count. The caller reads no more counts than `frames`.
std::uint16_t nextWordCount(WordCountReader& reader);

// Returns true when every count has been read. Used by tests.
bool wordCountsDone(const WordCountReader& reader);

}  // namespace rtpsim
