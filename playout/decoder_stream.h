// The decoder stream of -o: a G.192 stream with one frame for each period
// of the playout timeline, every word 16-bit little-endian:
//   - a frame played in time: exactly as the packet file holds it (sync
//     word 0x6B21, word count, words);
//   - a lost or late frame, or a concealment frame inserted inside a
//     talkspurt: an erasure, sync word 0x6B20 and word count 0; with
//     ErasureWords::same the word count of the last frame played in time
//     (0 before the first) followed by that many words of 0x0000, for
//     decoders that need a size;
//   - a period of silence before a talkspurt: 0x6B21 and word count 0, an
//     empty frame as rtpsim's input spells it.
// A dropped frame takes no period and writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "base/output_file.h"
#include "playout/playout_engine.h"

namespace rtpsim::playout {

enum class ErasureWords { none, same };

class DecoderStream {
 public:
  explicit DecoderStream(ErasureWords erasureWords) : erasureWords_(erasureWords) {}

  // Appends the frames of `period` to `out`; fails as OutputFile::append.
  bool write(const Period& period, OutputFile& out, std::string& message);

 private:
  ErasureWords erasureWords_;
  std::uint16_t lastWords_ = 0;  // of the last frame played in time
};

}  // namespace rtpsim::playout
