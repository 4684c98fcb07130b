// The G.192 reader over arbitrary bytes, against a plain frame-by-frame
// reading of the layout: the same frames at the same places, or the same
// one-line message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/g192_bitstream.h"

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
  rtpsim::G192Bitstream stream;
  stream.bytes.assign(data, data + size);
  std::string message;
  const bool ok = rtpsim::parseG192Bitstream(stream, message);

  const Expected e = readPlainly(data, size);
  if (ok != e.ok) {
    std::abort();
  }
  if (!ok) {
    if (message != e.message) {
      std::abort();
    }
    return 0;
  }
  if (!message.empty() || stream.frames.size() != e.offsets.size()) {
    std::abort();
  }
  for (std::size_t k = 0; k < e.offsets.size(); ++k) {
    const rtpsim::G192Frame& f = stream.frames[k];
    // Frames point into the stream's own bytes, never into a copy.
    if (f.n != e.counts[k] || f.words != stream.bytes.data() + e.offsets[k]) {
      std::abort();
    }
  }
  return 0;
}
