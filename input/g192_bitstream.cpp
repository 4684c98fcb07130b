#include "input/g192_bitstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "input/word_counts_internal.h"

namespace rtpsim {

namespace {

// The one reused block of a reading that keeps nothing, and the blocks of an
// input held in memory: the first small, each next one twice the size, up
// to a size that huge pages serve.
constexpr std::size_t kReusedBlockSize = std::size_t{1} << 18;
constexpr std::size_t kFirstHeldBlockSize = std::size_t{1} << 16;
constexpr std::size_t kHeldBlockSize = std::size_t{1} << 22;

// Every block has room for one largest frame behind the bytes it carries
// over from the block before.
constexpr std::size_t kLargestFrame = kLargestG192Frame;

std::string openFailed(const G192Input& input) {
  return "Failed to open G.192 input bitstream: " + input.path + "\n";
}

std::string outOfMemory(const G192Input& input) {
  return "Out of memory loading G.192 input bitstream: " + input.path + "\n";
}

// Reads what the input has, up to `size` bytes, into `p`. Returns the byte
// count (0 at the end of the input) or -1 on a read error.
ssize_t readSome(G192Input& input, std::uint8_t* p, std::size_t size) {
  if (input.fd < 0) {
    std::size_t got = std::min(size, input.memory.size() - input.memoryPos);
    if (input.memoryPiece != 0) {
      got = std::min(got, input.memoryPiece);
    }
    if (got != 0) {
      std::memcpy(p, input.memory.data() + input.memoryPos, got);
    }
    input.memoryPos += got;
    return static_cast<ssize_t>(got);
  }
  for (;;) {
    const ssize_t got = ::read(input.fd, p, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

// Every block keeps this much room before the bytes its reads bring, for
// the start of a frame carried over from the block before: so every read of
// a regular file goes to the start of a page and takes whole pages of the
// file (see allocateByteBlock).
constexpr std::size_t kCarryRoom = (kLargestFrame + kPageSize - 1) / kPageSize * kPageSize;

// Reads more bytes behind the frame that is not complete yet, first moving
// that frame's start to the front of a block, just before its carry room
// ends, when the block has less room left than a largest frame needs.
bool refill(G192Reader& reader) {
  if (reader.data == nullptr || kCarryRoom + reader.blockSize - reader.end < kLargestFrame) {
    const std::size_t carried = reader.end - reader.pos;
    const std::uint8_t* const from = reader.data + reader.pos;
    std::uint8_t* block = reader.data;
    if (reader.data == nullptr || reader.keepBlocks) {
      if (reader.data != nullptr && reader.input->blockSize == 0) {
        reader.blockSize = std::min(2 * reader.blockSize, kHeldBlockSize);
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
      readSome(*reader.input, reader.data + reader.end, kCarryRoom + reader.blockSize - reader.end);
  if (got < 0) {
    return false;
  }
  reader.end += static_cast<std::size_t>(got);
  reader.atEnd = got == 0;
  return true;
}

}  // namespace

// Hands every frame of the input to `onFrame`, in file order, with the
// cursor over the whole frames that follow it in the block (which it may
// take frames from itself), then calls `onEnd` at the end of the input, and
// returns how reading ended: at the end of the input, at a bad frame, or at
// a read error or a shortage of memory (unreadable, with its own message,
// also where `onEnd` runs short).
template <typename OnFrame, typename OnEnd>
G192Read readEveryFrame(G192Input& input, G192Reader& reader, bool keepBlocks, OnFrame onFrame,
                        OnEnd onEnd, std::string& message) {
  try {
    startG192Reader(reader, input, keepBlocks);
    G192Frame frame;
    for (;;) {
      WholeG192Frames whole = wholeG192Frames(reader);
      while (takeWholeG192Frame(whole, frame)) {
        onFrame(frame, whole);
      }
      endWholeG192Frames(reader, whole);
      const G192Read got = readG192Frame(reader, frame, message);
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

G192Input::~G192Input() {
  if (fd >= 0) {
    ::close(fd);
  }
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
  input.size = info.st_size;
  input.modified = info.st_mtim;
  return true;
}

void openG192Memory(std::span<const std::uint8_t> bytes, const std::string& path,
                    G192Input& input) {
  input.path = path;
  input.memory = bytes;
  input.memoryPos = 0;
  input.regular = true;
}

bool rewindG192Input(G192Input& input, std::string& message) {
  input.memoryPos = 0;
  if (input.fd >= 0 && ::lseek(input.fd, 0, SEEK_SET) != 0) {
    message = openFailed(input);
    return false;
  }
  return true;
}

bool g192InputUnchanged(const G192Input& input) {
  if (input.fd < 0) {
    return true;
  }
  struct stat info {};
  return ::fstat(input.fd, &info) == 0 && info.st_size == input.size &&
         info.st_mtim.tv_sec == input.modified.tv_sec &&
         info.st_mtim.tv_nsec == input.modified.tv_nsec;
}

void startG192Reader(G192Reader& reader, G192Input& input, bool keepBlocks) {
  reader.input = &input;
  reader.keepBlocks = keepBlocks;
  reader.blockSize = input.blockSize != 0 ? input.blockSize
                     : keepBlocks         ? kFirstHeldBlockSize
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

bool scanG192Bitstream(G192Input& input, WordCounts& counts, std::string& message) {
  G192Reader reader;
  // A run of equal counts is counted in locals and added at its end: the
  // fields of `counts`, which any byte stored into its chunks could be as
  // far as the compiler can tell, stay out of the loop over the frames.
  std::uint32_t last = 0x10000;  // no count yet
  std::uint64_t repeats = 0;
  const G192Read got = readEveryFrame(
      input, reader, false,
      [&counts, &last, &repeats](const G192Frame& frame, WholeG192Frames& whole) {
        if (frame.n == last) {
          repeats += 1 + skipEqualG192Frames(whole, frame.n);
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

namespace {

G192Read loadEveryFrame(G192Input& input, G192Bitstream& stream, std::string& message) {
  G192Reader reader;
  const G192Read got = readEveryFrame(
      input, reader, true,
      [&stream](const G192Frame& frame, WholeG192Frames&) { stream.frames.push_back(frame); },
      [] {}, message);
  stream.blocks = std::move(reader.blocks);
  return got;
}

}  // namespace

bool loadG192Bitstream(G192Input& input, G192Bitstream& stream, std::string& message) {
  return loadEveryFrame(input, stream, message) == G192Read::end;
}

std::string g192InputChanged(const G192Input& input) {
  return "G.192 input bitstream changed during the run: " + input.path + "\n";
}

bool reloadG192Bitstream(G192Input& input, const WordCounts& counts, G192Bitstream& stream,
                         std::string& message) {
  if (!rewindG192Input(input, message)) {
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

bool loadG192Bitstream(const std::string& path, G192Bitstream& stream, std::string& message) {
  G192Input input;
  return openG192Input(path, input, message) && loadG192Bitstream(input, stream, message);
}

bool parseG192Bitstream(std::span<const std::uint8_t> bytes, G192Bitstream& stream,
                        std::string& message) {
  G192Input input;
  openG192Memory(bytes, "memory", input);
  return loadG192Bitstream(input, stream, message);
}

bool sameWordCounts(const G192Bitstream& stream, const WordCounts& counts) {
  if (stream.frames.size() != counts.frames) {
    return false;
  }
  WordCountReader it = readWordCounts(counts);
  for (const G192Frame& frame : stream.frames) {
    if (nextWordCount(it) != frame.n) {
      return false;
    }
  }
  return true;
}

}  // namespace rtpsim
