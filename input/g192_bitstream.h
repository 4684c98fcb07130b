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
// frames for the packet file (netsim/pipeline.cpp, through the reader of
// g192_bitstream_internal.h). Any other input (a pipe, a terminal, a
// device) can be read only once; it is held in memory, checked while it is
// read, so that a bad frame header ends the run as soon as it arrives.
//
// Every failure comes with its one-line message: "Invalid input bitstream:
// wrong G192 sync word", "Frame is too large: size=N", "Premature end of
// input file: cannot read frame size" or "... cannot read frame" for a bad
// or cut frame; "Failed to open G.192 input bitstream: PATH" for an input
// that cannot be opened or read; "Out of memory loading G.192 input
// bitstream: PATH" when its memory cannot be had.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/types.h"
#include "input/word_counts.h"

namespace rtpsim {

// Where the bytes of an input come from. The file that openG192Input
// opens is one; tests supply others.
class G192Source {
 public:
  virtual ~G192Source() = default;

  // Reads up to `size` bytes into `p`. Returns how many, 0 at the end of
  // the input, or -1 on a read error.
  virtual ssize_t read(std::uint8_t* p, std::size_t size) = 0;

  // Goes back to the start of the input. Returns false when it cannot.
  virtual bool rewind() = 0;

  // Returns the bytes each read block takes (at least two largest frames,
  // 2 * (4 + 2 * kMaxG192Words)), or 0 for the readers' own sizes. Used by
  // tests, to make frames cross the ends of blocks.
  virtual std::size_t blockSize() const { return 0; }

  std::string path;  // names the input in messages
};

// An open input file. `regular` tells whether it can be read again from the
// start; `size`, `modified` and `changed` are its size, modification time and
// change time when it was opened. The change time is set by the system at
// every change of the file's data or status, and no program can set it
// back, as one may set back the modification time.
class G192Input : public G192Source {
 public:
  G192Input() = default;
  G192Input(const G192Input&) = delete;
  G192Input& operator=(const G192Input&) = delete;
  ~G192Input() override;

  ssize_t read(std::uint8_t* p, std::size_t size) override;
  bool rewind() override;

  int fd = -1;
  bool regular = false;
  struct stat opened {};  // the file as it was opened
};

// Bytes in memory, read like a regular file. Used by tests, the fuzz
// targets and the stage benchmarks.
class G192Bytes : public G192Source {
 public:
  // `bytes` must outlive the source; `name` names them in messages.
  G192Bytes(std::span<const std::uint8_t> bytes, std::string name);

  ssize_t read(std::uint8_t* p, std::size_t size) override;
  bool rewind() override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Opens the input at `path`. On failure returns false with the one-line
// message in `message`.
bool openG192Input(const std::string& path, G192Input& input, std::string& message);

// Returns true when the input's file still has the size, modification time
// and change time it had when it was opened.
bool g192InputUnchanged(const G192Input& input);

// Returns the message for a regular input that changed between its two
// reads: "G.192 input bitstream changed during the run: PATH".
std::string g192InputChanged(const G192Source& input);

// The first read of a regular input: checks every frame and appends its word
// count to `counts` (passed empty). On failure returns false with the
// message in `message`.
bool scanG192Bitstream(G192Source& input, WordCounts& counts, std::string& message);

// Reads the whole input into `stream` (passed empty), checking it while it
// is read. On failure returns false with the message in `message`.
bool loadG192Bitstream(G192Source& input, G192Bitstream& stream, std::string& message);

// The second read of a regular input into `stream` (passed empty), from its
// start: its frames must be those whose word counts the first read kept, or
// it fails with the message that the input changed.
bool reloadG192Bitstream(G192Source& input, const WordCounts& counts, G192Bitstream& stream,
                         std::string& message);

// loadG192Bitstream of bytes in memory, named "memory" in messages. Used by
// tests, the fuzz targets and the stage benchmarks.
bool parseG192Bitstream(std::span<const std::uint8_t> bytes, G192Bitstream& stream,
                        std::string& message);

}  // namespace rtpsim
