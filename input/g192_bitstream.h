// Reading a G.192 bitstream. The file is a plain sequence of frames, each
// (all 16-bit values little-endian):
//
//   offset 0   2 bytes   sync word, 0x6B21 (bytes 0x21 0x6B)
//   offset 2   2 bytes   n, the word count, at most 10000
//   offset 4   2*n bytes the data words, one soft bit each, kept as read
//
// A frame with n = 0 stands for a frame period in which nothing is sent. A
// single stray byte at the end of the file is ignored.
#pragma once

#include <string>

#include "common/types.h"

namespace rtpsim {

// Builds `stream.frames` over the bytes already in `stream.bytes`. On a bad
// frame returns false with the one-line message in `message`.
bool parseG192Bitstream(G192Bitstream& stream, std::string& message);

// Reads the whole file at `path` into `stream` (passed empty) and parses it.
// On failure returns false with the one-line message in `message`; the
// caller then discards `stream`.
bool loadG192Bitstream(const std::string& path, G192Bitstream& stream, std::string& message);

}  // namespace rtpsim
