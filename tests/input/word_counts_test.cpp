#include "input/word_counts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/types.h"

namespace rtpsim {
namespace {

std::size_t wordCountBytes(const WordCounts& counts) {
  std::size_t bytes = 0;
  for (std::size_t size : counts.chunkSizes) {
    bytes += size;
  }
  return bytes;
}

// Word counts read back as written: every size (one or two bytes each),
// runs of equal counts around the longest that one repeat byte holds, and
// enough counts to fill several chunks, so that two-byte counts meet the
// end of a chunk.
TEST(WordCounts, ReadBackAsWritten) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> counts;
    std::size_t bytes;  // 0: not checked
  };
  std::vector<Case> cases;
  Case every{"every size once", {}, 128 + 2 * (std::size_t{kMaxG192Words} + 1 - 128)};
  for (std::uint16_t n = 0; n <= kMaxG192Words; ++n) {
    every.counts.push_back(n);
  }
  cases.push_back(every);
  for (std::size_t run : std::initializer_list<std::size_t>{1, 2, 88, 89, 90, 177, 178, 1000}) {
    Case c{"runs", {}, 0};
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{0, 8, 8, 264, 10000}) {
      c.counts.insert(c.counts.end(), run, n);
    }
    cases.push_back(c);
  }
  cases.push_back(
      Case{"88 equal counts in one byte after the first", std::vector<std::uint16_t>(89, 264), 3});
  cases.push_back(
      Case{"89 equal counts need two repeat bytes", std::vector<std::uint16_t>(90, 7), 3});
  Case chunks{"several chunks", {}, 0};
  for (std::uint32_t k = 0; k < 100'000; ++k) {
    chunks.counts.push_back(static_cast<std::uint16_t>(k % 3 == 0 ? 5 : 200 + k % 2));
  }
  cases.push_back(chunks);
  for (const Case& c : cases) {
    WordCounts counts;
    for (std::uint16_t n : c.counts) {
      appendWordCount(counts, n);
    }
    EXPECT_EQ(counts.frames, c.counts.size()) << c.name;
    if (c.bytes != 0) {
      EXPECT_EQ(wordCountBytes(counts), c.bytes) << c.name;
    }
    WordCountReader it = readWordCounts(counts);
    for (std::size_t k = 0; k < c.counts.size(); ++k) {
      EXPECT_FALSE(wordCountsDone(it)) << c.name;
      ASSERT_EQ(nextWordCount(it), c.counts[k]) << c.name << ", count " << k;
    }
    EXPECT_TRUE(wordCountsDone(it)) << c.name;
    // Each run of equal counts added at once makes the same bytes.
    WordCounts runs;
    for (std::size_t k = 0; k < c.counts.size();) {
      std::size_t end = k + 1;
      while (end < c.counts.size() && c.counts[end] == c.counts[k]) {
        ++end;
      }
      appendWordCount(runs, c.counts[k]);
      appendWordCountRepeats(runs, end - k - 1);
      k = end;
    }
    EXPECT_EQ(runs.frames, counts.frames) << c.name;
    ASSERT_EQ(runs.chunks.size(), counts.chunks.size()) << c.name;
    for (std::size_t k = 0; k < counts.chunks.size(); ++k) {
      ASSERT_EQ(runs.chunkSizes[k], counts.chunkSizes[k]) << c.name << ", chunk " << k;
      EXPECT_EQ(std::memcmp(runs.chunks[k].get(), counts.chunks[k].get(), counts.chunkSizes[k]), 0)
          << c.name << ", chunk " << k;
    }
  }
  WordCounts chunked;
  for (std::uint16_t n : chunks.counts) {
    appendWordCount(chunked, n);
  }
  EXPECT_GT(chunked.chunks.size(), 2u);
}

}  // namespace
}  // namespace rtpsim
