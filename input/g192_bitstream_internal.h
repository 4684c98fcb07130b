// The G.192 reader's fast path, for the reads of g192_bitstream.cpp and the
// second read's loop (netsim/pipeline.cpp), which take every frame of the
// stream.
//
// Idioms (each described in docs/fast_paths.md):
// - Reads land on page starts: every block is page-aligned (base/
//   byte_block.h) and keeps room before the bytes its reads bring for the
//   start of a frame carried over, so each read of a regular file takes
//   whole pages at the start of a page.
// - Frames lie in the block: a frame's words are handed out where they
//   were read, never copied; a reading that keeps nothing reuses one block.
// - One header comparison a frame: where the frame's size is known
//   beforehand (a run of frames alike, or the count the first read found),
//   its four header bytes are compared with the expected ones as one word,
//   and the next frame's place does not wait for this one's header.
// - The aliasing rule: the frames that lie whole in the block are taken
//   through a WholeG192Frames cursor, a local of the caller's whose address
//   is never taken, so the caller's stores of bytes cannot make the
//   compiler read it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_block.h"
#include "common/types.h"
#include "input/g192_bitstream.h"

namespace rtpsim::detail {

// The largest frame: its header and 10000 words.
inline constexpr std::size_t kLargestG192Frame = 4 + 2 * std::size_t{kMaxG192Words};

// Frames in file order from an input, read in blocks. A frame's words stay
// valid until a call of readG192Frame (which may read into the block again;
// taking whole frames never does), or, where `keepBlocks` is set, as long as
// `blocks`: then no block is reused, and a frame that would cross the end
// of a block is moved whole into the next one.
struct G192Reader {
  G192Source* input = nullptr;
  bool keepBlocks = false;
  std::vector<ByteBlock> blocks;
  std::size_t blockSize = 0;
  std::uint8_t* data = nullptr;  // the block being read
  std::size_t pos = 0;           // start of the first frame not handed out
  std::size_t end = 0;           // end of the bytes read into the block
  bool atEnd = false;
};

// Makes `reader` read `input` from where it stands.
void startG192Reader(G192Reader& reader, G192Source& input, bool keepBlocks);

// Goes back to the start of `input`. On failure returns false with the
// message in `message`.
bool rewindG192Input(G192Source& input, std::string& message);

enum class G192Read { frame, end, failed, unreadable };

// Reads the next frame into `frame`. Returns `frame`, `end` at the end of
// the input, or a failure with its one-line message in `message`: a bad
// frame header (reported as soon as its bytes are in, before the rest of
// the frame arrives) or an input that ends inside a frame (`failed`), or a
// read error (`unreadable`).
G192Read readG192Frame(G192Reader& reader, G192Frame& frame, std::string& message);

// The frames that lie whole in a reader's block, taken through a cursor in
// a local of the caller's (the aliasing rule).
struct WholeG192Frames {
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
};

inline WholeG192Frames wholeG192Frames(const G192Reader& reader) {
  return WholeG192Frames{reader.data + reader.pos, reader.data + reader.end};
}

// Moves the reader past the frames taken from `frames`.
inline void endWholeG192Frames(G192Reader& reader, const WholeG192Frames& frames) {
  reader.pos = static_cast<std::size_t>(frames.next - reader.data);
}

// Takes the next frame when it is good and lies whole in the block, which
// leaves every frame handed out before where it is. Returns false (taking
// nothing) otherwise, when readG192Frame tells what comes next, once the
// reader has been given the frames taken (endWholeG192Frames).
inline bool takeWholeG192Frame(WholeG192Frames& frames, G192Frame& frame) {
  const std::uint8_t* const p = frames.next;
  const auto available = static_cast<std::size_t>(frames.end - p);
  if (available < 4) {
    return false;
  }
  const auto n = static_cast<std::uint16_t>(p[2] | p[3] << 8);
  const std::size_t size = 4 + 2 * std::size_t{n};
  if (p[0] != (kG192SyncWord & 0xFF) || p[1] != (kG192SyncWord >> 8) || n > kMaxG192Words ||
      available < size) {
    return false;
  }
  frame = G192Frame{p + 4, n};
  frames.next = p + size;
  return true;
}

// Returns the four bytes of the header of a good frame of `n` words as a
// word, in the processor's own byte order.
inline std::uint32_t g192HeaderWord(std::uint16_t n) {
  const std::uint8_t header[4] = {kG192SyncWord & 0xFF, kG192SyncWord >> 8,
                                  static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  std::uint32_t word = 0;
  std::memcpy(&word, header, 4);
  return word;
}

// Takes the next frame when it is a good frame of `n` words (n at most
// kMaxG192Words) that lies whole in the block. Returns false (taking
// nothing) otherwise.
inline bool takeG192FrameOf(WholeG192Frames& frames, std::uint16_t n, G192Frame& frame) {
  const std::size_t size = 4 + 2 * std::size_t{n};
  if (static_cast<std::size_t>(frames.end - frames.next) < size) {
    return false;
  }
  std::uint32_t word = 0;
  std::memcpy(&word, frames.next, 4);
  if (word != g192HeaderWord(n)) {
    return false;
  }
  frame = G192Frame{frames.next + 4, n};
  frames.next += size;
  return true;
}

// Takes the frames of `n` words that follow in `frames`, good and whole, up
// to the first that is not such a frame. Returns how many it took. Written
// out, not as a loop over takeG192FrameOf, which made the first read of the
// worst case 13 % slower.
inline std::uint64_t skipEqualG192Frames(WholeG192Frames& frames, std::uint16_t n) {
  const std::uint32_t expected = g192HeaderWord(n);
  const std::size_t size = 4 + 2 * std::size_t{n};
  const std::uint8_t* p = frames.next;
  std::uint64_t count = 0;
  while (static_cast<std::size_t>(frames.end - p) >= size) {
    std::uint32_t word = 0;
    std::memcpy(&word, p, 4);
    if (word != expected) {
      break;
    }
    p += size;
    ++count;
  }
  frames.next = p;
  return count;
}

}  // namespace rtpsim::detail
