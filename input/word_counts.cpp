/*
 * Out-of-line entry points that forward to the inline functions in detail; only the end test has
 * its own logic.
 */
#include "input/word_counts.h"

#include "input/word_counts_internal.h"

namespace rtpsim {

void appendWordCount(WordCounts& counts, std::uint16_t n) {
  // Without detail:: this call would find the enclosing function and recurse forever.
  detail::appendWordCount(counts, n);
}

void appendWordCountRepeats(WordCounts& counts, std::uint64_t k) {
  detail::appendWordCountRepeats(counts, k);
}

WordCountReader readWordCounts(const WordCounts& counts) {
  return detail::readWordCounts(counts);
}

std::uint16_t nextWordCount(WordCountReader& reader) {
  return detail::nextWordCount(reader);
}

// `chunk` is already one past the chunk being read, so it equals the chunk count during the last
// one; with no counts, 0 == 0 and null pointers give true.
bool wordCountsDone(const WordCountReader& reader) {
  return reader.repeats == 0 && reader.p == reader.end &&
         reader.chunk == reader.counts->chunks.size();
}

}  // namespace rtpsim
