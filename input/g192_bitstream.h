// Reading a G.192 bitstream. The file is a plain sequence of frames, each
// (all 16-bit values little-endian):
//
//   offset 0   2 bytes   sync word, 0x6B21 (bytes 0x21 0x6B)
//   offset 2   2 bytes   n, the word count, at most 10000
//   offset 4   2*n bytes the data words, one soft bit each, kept as read
//
// A frame with n = 0 stands for a frame period in which nothing is sent. A
// single stray byte at the end of the file is ignored.
//
// A regular file is read twice, front to back through one reused buffer:
// once to check every frame and keep its word count, once to hand out the
// frames for the packet file. Any other input (a pipe, a terminal, a
// device) can be read only once; it is held in memory, checked while it is
// read, so that a bad frame header ends the run as soon as it arrives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

#include "common/types.h"
#include "input/word_counts.h"

namespace rtpsim {

// An open G.192 input: a file descriptor, or bytes in memory (for tests),
// which read like a regular file.
struct G192Input {
  int fd = -1;
  std::string path;
  std::span<const std::uint8_t> memory;
  std::size_t memoryPos = 0;
  std::size_t memoryPiece = 0;  // most bytes one read of memory gives, like a pipe; 0: all
  std::size_t blockSize = 0;    // bytes per read block (at least 2 largest frames); 0: default
  bool regular = false;         // can be read again from the start
  // What the file was when it was opened, to tell whether it changed.
  off_t size = 0;
  std::timespec modified{};

  G192Input() = default;
  G192Input(const G192Input&) = delete;
  G192Input& operator=(const G192Input&) = delete;
  ~G192Input();
};

// Opens the input at `path`. On failure returns false with the one-line
// message in `message`.
bool openG192Input(const std::string& path, G192Input& input, std::string& message);

// Makes `input` read `bytes`, named `path` in messages.
void openG192Memory(std::span<const std::uint8_t> bytes, const std::string& path, G192Input& input);

// Goes back to the start of a regular input.
bool rewindG192Input(G192Input& input, std::string& message);

// True when the input's file still has the size and modification time it
// had when it was opened.
bool g192InputUnchanged(const G192Input& input);

// The largest frame: its header and 10000 words.
inline constexpr std::size_t kLargestG192Frame = 4 + 2 * std::size_t{kMaxG192Words};

// Frames in file order from an open input, read in blocks. A frame's words
// stay valid until a call of readG192Frame (which may read into the block
// again; takeWholeG192Frame never does), or, where `keepBlocks` is set, as
// long as `blocks`: then no block is reused, and a frame that would cross
// the end of a block is moved whole into the next one.
struct G192Reader {
  G192Input* input = nullptr;
  bool keepBlocks = false;
  std::vector<ByteBlock> blocks;
  std::size_t blockSize = 0;
  std::uint8_t* data = nullptr;  // the block being read
  std::size_t pos = 0;           // start of the first frame not handed out
  std::size_t end = 0;           // end of the bytes read into the block
  bool atEnd = false;
};

void startG192Reader(G192Reader& reader, G192Input& input, bool keepBlocks);

enum class G192Read { frame, end, failed, unreadable };

// The next frame, the end of the input, or a failure with its one-line
// message in `message`: a bad frame header (reported as soon as its bytes
// are in, before the rest of the frame arrives) or an input that ends inside
// a frame (failed), or a read error (unreadable).
G192Read readG192Frame(G192Reader& reader, G192Frame& frame, std::string& message);

// The frames that lie whole in a reader's block, taken through a cursor in
// a local object of the caller's: the caller's stores of bytes elsewhere
// cannot be the cursor, as they could be the reader's own fields, which
// would be read back from memory after each of them.
struct WholeG192Frames {
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
};

inline WholeG192Frames wholeG192Frames(const G192Reader& reader) {
  return WholeG192Frames{reader.data + reader.pos, reader.data + reader.end};
}

// Takes the next frame when it is good and lies whole in the block, which
// leaves every frame handed out before where it is; false (taking nothing)
// otherwise, when readG192Frame tells what comes next, once the reader has
// been given the frames taken (endWholeG192Frames).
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

// The four bytes of the header of a good frame of `n` words as a word, in
// the processor's own byte order.
inline std::uint32_t g192HeaderWord(std::uint16_t n) {
  const std::uint8_t header[4] = {kG192SyncWord & 0xFF, kG192SyncWord >> 8,
                                  static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  std::uint32_t word = 0;
  std::memcpy(&word, header, 4);
  return word;
}

// Takes the next frame when it is a good frame of `n` words (n at most
// kMaxG192Words) and lies whole in the block; false (taking nothing)
// otherwise. Where the frame's size is known beforehand, the next frame's
// place does not wait for this one's header to be read.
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
// to the first that is not such a frame, and returns how many. Where a
// stream's frames are alike, as the frames of a fixed-rate codec are, each
// takes one comparison of its header with the one before.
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

// Moves the reader past the frames taken from `frames`.
inline void endWholeG192Frames(G192Reader& reader, const WholeG192Frames& frames) {
  reader.pos = static_cast<std::size_t>(frames.next - reader.data);
}

// The first read of a regular input: checks every frame and appends its word
// count to `counts` (passed empty).
bool scanG192Bitstream(G192Input& input, WordCounts& counts, std::string& message);

// Reads the whole input into `stream` (passed empty), checking it while it
// is read. Running out of memory is a failure with its own message.
bool loadG192Bitstream(G192Input& input, G192Bitstream& stream, std::string& message);

// The same for the file at `path` and for bytes in memory.
bool loadG192Bitstream(const std::string& path, G192Bitstream& stream, std::string& message);
bool parseG192Bitstream(std::span<const std::uint8_t> bytes, G192Bitstream& stream,
                        std::string& message);

// True when `stream` holds exactly the frames whose word counts are `counts`.
bool sameWordCounts(const G192Bitstream& stream, const WordCounts& counts);

// The message for a regular input that changed between its two reads.
std::string g192InputChanged(const G192Input& input);

// The second read of a regular input, into `stream` (passed empty): its
// frames must be those whose word counts the first read kept, or the input
// changed.
bool reloadG192Bitstream(G192Input& input, const WordCounts& counts, G192Bitstream& stream,
                         std::string& message);

}  // namespace rtpsim
