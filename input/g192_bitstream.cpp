#include "input/g192_bitstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/byte_order.h"
#include "base/file_identity.h"
#include "input/g192_bitstream_internal.h"
#include "input/word_counts_internal.h"

namespace rtpsim {

namespace {

// The one reused block of a reading that keeps nothing, and the blocks of an
// input held in memory: the first small, each next one twice the size, up
// to a size that huge pages serve. A held block's size counts its carry
// room, so that it is a power of two: a block of 2 MiB or more is aligned
// to 2 MiB, for which the C++ runtime rounds its size up to a multiple of
// 2 MiB and the C library maps 2 MiB more. Blocks just past 4 MiB took
// twice the input in address space; blocks of 16 MiB take 1.125 times it,
// and no more resident memory (a piped input of 216 MB: 454,000 KB of
// address space before, 272,000 KB after, 237,000 KB resident either way).
constexpr std::size_t kReusedBlockSize = std::size_t{1} << 18;
constexpr std::size_t kFirstHeldBlockSize = std::size_t{1} << 16;
constexpr std::size_t kHeldBlockSize = std::size_t{1} << 24;

using detail::G192Read;
using detail::G192Reader;
using detail::kLargestG192Frame;
using detail::WholeG192Frames;

std::string openFailed(const G192Source& input) {
  return "Failed to open G.192 input bitstream: " + input.path + "\n";
}

std::string outOfMemory(const G192Source& input) {
  return "Out of memory loading G.192 input bitstream: " + input.path + "\n";
}

// Every block keeps this much room before the bytes its reads bring, for
// the start of a frame carried over from the block before: so every read of
// a regular file goes to the start of a page and takes whole pages of the
// file (see allocateByteBlock).
constexpr std::size_t kCarryRoom = (kLargestG192Frame + kPageSize - 1) / kPageSize * kPageSize;

// Reads more bytes behind the frame that is not complete yet, first moving
// that frame's start to the front of a block, just before its carry room
// ends, when the block has less room left than a largest frame needs.
bool refill(G192Reader& reader) {
  if (reader.data == nullptr || kCarryRoom + reader.blockSize - reader.end < kLargestG192Frame) {
    const std::size_t carried = reader.end - reader.pos;
    const std::uint8_t* const from = reader.data + reader.pos;
    std::uint8_t* block = reader.data;
    if (reader.data == nullptr || reader.keepBlocks) {
      if (reader.data != nullptr && reader.input->blockSize() == 0) {
        reader.blockSize =
            std::min(2 * (kCarryRoom + reader.blockSize), kHeldBlockSize) - kCarryRoom;
      }
      reader.blocks.push_back(allocateByteBlock(kCarryRoom + reader.blockSize));
      block = reader.blocks.back().get();
    }
    if (carried != 0) {
      std::memmove(block + kCarryRoom - carried, from, carried);
    }
    reader.data = block;
    reader.pos = kCarryRoom - carried;
    reader.end = kCarryRoom;
  }
  const ssize_t got =
      reader.input->read(reader.data + reader.end, kCarryRoom + reader.blockSize - reader.end);
  if (got < 0) {
    return false;
  }
  reader.end += static_cast<std::size_t>(got);
  reader.atEnd = got == 0;
  return true;
}

// Hands every frame of the input to `onFrame`, in file order, with the
// cursor over the whole frames that follow it in the block (which it may
// take frames from itself), then calls `onEnd` at the end of the input, and
// returns how reading ended: at the end of the input, at a bad frame, or at
// a read error or a shortage of memory (unreadable, with its own message,
// also where `onEnd` runs short).
template <typename OnFrame, typename OnEnd>
G192Read readEveryFrame(G192Source& input, G192Reader& reader, bool keepBlocks, OnFrame onFrame,
                        OnEnd onEnd, std::string& message) {
  try {
    detail::startG192Reader(reader, input, keepBlocks);
    G192Frame frame;
    for (;;) {
      WholeG192Frames whole = detail::wholeG192Frames(reader);
      while (detail::takeWholeG192Frame(whole, frame)) {
        onFrame(frame, whole);
      }
      detail::endWholeG192Frames(reader, whole);
      const G192Read got = detail::readG192Frame(reader, frame, message);
      if (got == G192Read::end) {
        onEnd();
      }
      if (got != G192Read::frame) {
        return got;
      }
      // A frame that crossed the end of the block: none follow it there.
      WholeG192Frames none;
      onFrame(frame, none);
    }
  } catch (const std::bad_alloc&) {
    message = outOfMemory(input);
    return G192Read::unreadable;
  }
}

G192Read loadEveryFrame(G192Source& input, G192Bitstream& stream, std::string& message) {
  G192Reader reader;
  const G192Read got = readEveryFrame(
      input, reader, true,
      [&stream](const G192Frame& frame, WholeG192Frames&) { stream.frames.push_back(frame); },
      [] {}, message);
  stream.blocks = std::move(reader.blocks);
  return got;
}

// True when `stream` holds exactly the frames whose word counts are `counts`.
bool sameWordCounts(const G192Bitstream& stream, const WordCounts& counts) {
  if (stream.frames.size() != counts.frames) {
    return false;
  }
  WordCountReader it = detail::readWordCounts(counts);
  for (const G192Frame& frame : stream.frames) {
    if (detail::nextWordCount(it) != frame.n) {
      return false;
    }
  }
  return true;
}

}  // namespace

G192Input::~G192Input() {
  if (fd >= 0) {
    ::close(fd);
  }
}

ssize_t G192Input::read(std::uint8_t* p, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, p, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

bool G192Input::rewind() {
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

G192Bytes::G192Bytes(std::span<const std::uint8_t> bytes, std::string name) : bytes_(bytes) {
  path = std::move(name);
}

ssize_t G192Bytes::read(std::uint8_t* p, std::size_t size) {
  const std::size_t got = std::min(size, bytes_.size() - at_);
  if (got != 0) {
    std::memcpy(p, bytes_.data() + at_, got);
  }
  at_ += got;
  return static_cast<ssize_t>(got);
}

bool G192Bytes::rewind() {
  at_ = 0;
  return true;
}

bool openG192Input(const std::string& path, G192Input& input, std::string& message) {
  input.path = path;
  input.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // A folder opens but cannot be read; it is refused as unreadable.
  if (input.fd < 0 || ::fstat(input.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    message = openFailed(input);
    return false;
  }
  input.regular = S_ISREG(info.st_mode);
  input.opened = info;
  return true;
}

bool g192InputUnchanged(const G192Input& input) {
  struct stat info {};
  return ::fstat(input.fd, &info) == 0 && sameFileState(input.opened, info);
}

std::string g192InputChanged(const G192Source& input) {
  return "G.192 input bitstream changed during the run: " + input.path + "\n";
}

namespace detail {

bool rewindG192Input(G192Source& input, std::string& message) {
  if (!input.rewind()) {
    message = openFailed(input);
    return false;
  }
  return true;
}

void startG192Reader(G192Reader& reader, G192Source& input, bool keepBlocks) {
  reader.input = &input;
  reader.keepBlocks = keepBlocks;
  reader.blockSize = input.blockSize() != 0 ? input.blockSize()
                     : keepBlocks           ? kFirstHeldBlockSize - kCarryRoom
                                            : kReusedBlockSize;
  if (!keepBlocks && !reader.blocks.empty()) {
    // A reader started again keeps its block.
    reader.data = reader.blocks.front().get();
  } else {
    reader.data = nullptr;
  }
  reader.pos = 0;
  reader.end = 0;
  reader.atEnd = false;
}

G192Read readG192Frame(G192Reader& reader, G192Frame& frame, std::string& message) {
  for (;;) {
    const std::size_t available = reader.end - reader.pos;
    const std::uint8_t* const p = reader.data + reader.pos;
    // Each header field is checked as soon as its bytes are in.
    if (available >= 2) {
      if (loadLe16(p) != kG192SyncWord) {
        message = "Invalid input bitstream: wrong G192 sync word\n";
        return G192Read::failed;
      }
      if (available >= 4) {
        const std::uint16_t n = loadLe16(p + 2);
        if (n > kMaxG192Words) {
          message = "Frame is too large: size=" + std::to_string(n) + "\n";
          return G192Read::failed;
        }
        const std::size_t size = 4 + 2 * std::size_t{n};
        if (available >= size) {
          frame = G192Frame{p + 4, n};
          reader.pos += size;
          return G192Read::frame;
        }
      }
    }
    if (reader.atEnd) {
      if (available <= 1) {
        return G192Read::end;
      }
      message = available < 4 ? "Premature end of input file: cannot read frame size\n"
                              : "Premature end of input file: cannot read frame\n";
      return G192Read::failed;
    }
    if (!refill(reader)) {
      message = openFailed(*reader.input);
      return G192Read::unreadable;
    }
  }
}

}  // namespace detail

bool scanG192Bitstream(G192Source& input, WordCounts& counts, std::string& message) {
  G192Reader reader;
  // A run of equal counts is counted in locals and added at its end, by the
  // aliasing rule: the fields of `counts` stay out of the loop over the
  // frames.
  std::uint32_t last = 0x10000;  // no count yet
  std::uint64_t repeats = 0;
  const G192Read got = readEveryFrame(
      input, reader, false,
      [&counts, &last, &repeats](const G192Frame& frame, WholeG192Frames& whole) {
        if (frame.n == last) {
          repeats += 1 + detail::skipEqualG192Frames(whole, frame.n);
        } else {
          detail::appendWordCountRepeats(counts, repeats);
          repeats = 0;
          detail::appendWordCount(counts, frame.n);
          last = frame.n;
        }
      },
      [&counts, &repeats] { detail::appendWordCountRepeats(counts, repeats); }, message);
  return got == G192Read::end;
}

bool loadG192Bitstream(G192Source& input, G192Bitstream& stream, std::string& message) {
  return loadEveryFrame(input, stream, message) == G192Read::end;
}

bool reloadG192Bitstream(G192Source& input, const WordCounts& counts, G192Bitstream& stream,
                         std::string& message) {
  if (!detail::rewindG192Input(input, message)) {
    return false;
  }
  const G192Read got = loadEveryFrame(input, stream, message);
  if (got == G192Read::unreadable) {
    return false;
  }
  // The first read found every frame whole: any difference now is a change.
  if (got != G192Read::end || !sameWordCounts(stream, counts)) {
    message = g192InputChanged(input);
    return false;
  }
  return true;
}

bool parseG192Bitstream(std::span<const std::uint8_t> bytes, G192Bitstream& stream,
                        std::string& message) {
  G192Bytes input(bytes, "memory");
  return loadG192Bitstream(input, stream, message);
}

}  // namespace rtpsim
