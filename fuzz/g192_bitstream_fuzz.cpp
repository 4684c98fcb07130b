// The G.192 reader over arbitrary bytes, against a plain frame-by-frame
// reading of the layout: the same frames with the same words, or the same
// one-line message, whether the bytes come at once or in small pieces, and
// the same word counts from the first read of a regular file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/small_reads.h"
#include "input/g192_bitstream.h"
#include "input/word_counts.h"

namespace {

struct Expected {
  bool ok = true;
  std::string message;
  std::vector<std::size_t> offsets;  // where each frame's words start
  std::vector<std::uint16_t> counts;
};

Expected readPlainly(const std::uint8_t* data, std::size_t size) {
  Expected e;
  std::size_t pos = 0;
  auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
  };
  for (;;) {
    if (pos + 2 > size) {
      return e;
    }
    if (word(pos) != 0x6B21) {
      return {false, "Invalid input bitstream: wrong G192 sync word\n", {}, {}};
    }
    if (pos + 4 > size) {
      return {false, "Premature end of input file: cannot read frame size\n", {}, {}};
    }
    const std::uint16_t n = word(pos + 2);
    if (n > 10000) {
      return {false, "Frame is too large: size=" + std::to_string(n) + "\n", {}, {}};
    }
    if (pos + 4 + 2 * std::size_t{n} > size) {
      return {false, "Premature end of input file: cannot read frame\n", {}, {}};
    }
    e.offsets.push_back(pos + 4);
    e.counts.push_back(n);
    pos += 4 + 2 * std::size_t{n};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Expected e = readPlainly(data, size);
  const std::size_t piece = size == 0 ? 1 : std::size_t{data[0]} * 37 + 1;

  // In memory, read whole and read in small pieces.
  for (bool small : {false, true}) {
    rtpsim::G192Bitstream stream;
    std::string message;
    // Read whole, or as a pipe would deliver the bytes, `piece` at a time,
    // through blocks just large enough for two largest frames.
    rtpsim::fuzz::SmallReads input({data, size}, small ? piece : 0,
                                   small ? rtpsim::fuzz::kTwoLargestFrames + 3 : 0);
    const bool ok = rtpsim::loadG192Bitstream(input, stream, message);
    if (ok != e.ok || (ok ? !message.empty() : message != e.message)) {
      std::abort();
    }
    if (!ok) {
      continue;
    }
    if (stream.frames.size() != e.offsets.size()) {
      std::abort();
    }
    for (std::size_t k = 0; k < e.offsets.size(); ++k) {
      const rtpsim::G192Frame& f = stream.frames[k];
      if (f.n != e.counts[k] ||
          std::memcmp(f.words, data + e.offsets[k], 2 * std::size_t{f.n}) != 0) {
        std::abort();
      }
    }
  }

  // The first read of a regular file: the word counts alone.
  rtpsim::fuzz::SmallReads input({data, size}, piece, rtpsim::fuzz::kTwoLargestFrames + 3);
  rtpsim::WordCounts counts;
  std::string message;
  const bool ok = rtpsim::scanG192Bitstream(input, counts, message);
  if (ok != e.ok || (ok ? !message.empty() : message != e.message)) {
    std::abort();
  }
  if (ok) {
    if (counts.frames != e.counts.size()) {
      std::abort();
    }
    rtpsim::WordCountReader it = rtpsim::readWordCounts(counts);
    for (const std::uint16_t n : e.counts) {
      if (rtpsim::nextWordCount(it) != n) {
        std::abort();
      }
    }
    if (!rtpsim::wordCountsDone(it)) {
      std::abort();
    }
  }
  return 0;
}
