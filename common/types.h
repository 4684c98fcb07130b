// Shared records of one simulation run.
//
// The run owns every object declared here: the settings, the profile, the
// input's word counts, the frames in memory where the input is held whole
// (which own the bytes of all frames) and the arrival records (which point
// at frames and own nothing).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace rtpsim {

// Time is counted in integer units in which one frame period is 20.
inline constexpr std::uint32_t kFramePeriod = 20;

// The G.192 sync word of a good frame; the only one accepted.
inline constexpr std::uint16_t kG192SyncWord = 0x6B21;

// The largest word count a G.192 frame may have.
inline constexpr std::uint16_t kMaxG192Words = 10000;

// The parsed command line.
struct SimulationSettings {
  std::string profile;  // delay and error profile
  std::string input;    // G.192 input bitstream
  std::string output;   // RTP/G.192 packet file
  std::string trace;    // trace file
  std::int32_t nFramesPerPacket = 1;
  std::int32_t offset = 0;
};

// One entry per packet slot: a delay, or a negative value for a lost packet.
// Holds at least one entry after a successful load.
struct DelayProfile {
  std::vector<std::int32_t> entries;
};

// One input frame. `words` points at its n data words inside a block that
// the frame's owner holds, in the byte order of the file (2 * n bytes, not
// necessarily aligned for 16-bit access).
struct G192Frame {
  const std::uint8_t* words = nullptr;
  std::uint16_t n = 0;
};

// Memory for the bytes of a long stream, taken in blocks. Every block starts
// on a page, so that a read of whole pages of a file lands at the same
// place in a page as it stood in the file: on some processors the system's
// copy is five times slower when the two places are a few bytes apart.
// A block of 2 MiB or more is aligned to 2 MiB and asks for transparent huge
// pages: with 4 KiB pages the first touch of fresh memory, one fault per
// page, costs more than copying the bytes into it. Where the system
// declines, nothing changes. The bytes are not initialised.
inline constexpr std::size_t kPageSize = std::size_t{1} << 12;
inline constexpr std::size_t kHugePageSize = std::size_t{1} << 21;

struct ByteBlockDeleter {
  std::size_t alignment = kPageSize;
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{alignment}); }
};
using ByteBlock = std::unique_ptr<std::uint8_t[], ByteBlockDeleter>;

inline ByteBlock allocateByteBlock(std::size_t size) {
  const std::size_t alignment = size < kHugePageSize ? kPageSize : kHugePageSize;
  auto* p = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{alignment}));
  if (alignment == kHugePageSize) {
    ::madvise(p, size & ~(kHugePageSize - 1), MADV_HUGEPAGE);
  }
  return ByteBlock(p, ByteBlockDeleter{alignment});
}

// A whole input held in memory: its bytes in blocks, no frame split between
// two blocks, and the list of its frames in file order. A frame's position
// in `frames` is its frameId. Moving a G192Bitstream keeps the frames valid;
// copying one does not, so it is moved.
struct G192Bitstream {
  std::vector<ByteBlock> blocks;
  std::vector<G192Frame> frames;

  G192Bitstream() = default;
  G192Bitstream(const G192Bitstream&) = delete;
  G192Bitstream& operator=(const G192Bitstream&) = delete;
  G192Bitstream(G192Bitstream&&) = default;
  G192Bitstream& operator=(G192Bitstream&&) = default;
  ~G192Bitstream() = default;
};

// The word count of every frame of an input, in file order, without the
// frames. A count below 128 takes one byte; any other count up to 10000 two
// bytes, high part first with the top bit set (first bytes 0x80 to 0xA7). A
// count equal to the one before is folded into a repeat byte: 0xA8 + k
// stands for k + 1 repeats (up to 88), so a stream of equal frames keeps one
// byte per 88 of them. The bytes live in chunks that are never moved, and a
// two-byte count never straddles two chunks.
inline constexpr std::size_t kWordCountChunkSize = std::size_t{1} << 16;
inline constexpr std::uint8_t kWordCountRepeat = 0xA8;

struct WordCounts {
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
  std::vector<std::size_t> chunkSizes;  // bytes used in each chunk
  std::uint64_t frames = 0;
  std::uint16_t last = 0;          // the count appended last
  std::uint8_t* repeat = nullptr;  // the repeat byte that the next equal count may raise
};

inline std::uint8_t* wordCountRoom(WordCounts& counts, std::size_t size) {
  if (counts.chunks.empty() || kWordCountChunkSize - counts.chunkSizes.back() < size) {
    counts.chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kWordCountChunkSize));
    counts.chunkSizes.push_back(0);
  }
  std::uint8_t* const p = counts.chunks.back().get() + counts.chunkSizes.back();
  counts.chunkSizes.back() += size;
  return p;
}

// Appends `k` more of the count appended last (there is one when k > 0):
// they raise the repeat byte after it, and new ones once it holds 88.
inline void appendWordCountRepeats(WordCounts& counts, std::uint64_t k) {
  counts.frames += k;
  while (k != 0) {
    if (counts.repeat == nullptr || *counts.repeat == 0xFF) {
      counts.repeat = wordCountRoom(counts, 1);
      *counts.repeat = kWordCountRepeat - 1;
    }
    const auto room = static_cast<std::uint64_t>(0xFF - *counts.repeat);
    const std::uint64_t added = k < room ? k : room;
    *counts.repeat = static_cast<std::uint8_t>(*counts.repeat + added);
    k -= added;
  }
}

inline void appendWordCount(WordCounts& counts, std::uint16_t n) {
  if (counts.frames != 0 && n == counts.last) {
    appendWordCountRepeats(counts, 1);
    return;
  }
  if (n < 0x80) {
    counts.repeat = nullptr;
    *wordCountRoom(counts, 1) = static_cast<std::uint8_t>(n);
  } else {
    counts.repeat = nullptr;
    std::uint8_t* const p = wordCountRoom(counts, 2);
    p[0] = static_cast<std::uint8_t>(0x80 | (n >> 8));
    p[1] = static_cast<std::uint8_t>(n);
  }
  counts.last = n;
  ++counts.frames;
}

// Reads the counts of a WordCounts in order.
struct WordCountReader {
  const WordCounts* counts = nullptr;
  std::size_t chunk = 0;  // the chunk after the one being read
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint16_t last = 0;
  unsigned repeats = 0;  // repeats of `last` still to hand out
};

inline WordCountReader readWordCounts(const WordCounts& counts) {
  WordCountReader reader;
  reader.counts = &counts;
  return reader;
}

// True when every count has been read.
inline bool wordCountsDone(const WordCountReader& reader) {
  return reader.repeats == 0 && reader.p == reader.end &&
         reader.chunk == reader.counts->chunks.size();
}

// The next count. The caller reads no more counts than `frames`.
inline std::uint16_t nextWordCount(WordCountReader& reader) {
  if (reader.repeats != 0) {
    --reader.repeats;
    return reader.last;
  }
  if (reader.p == reader.end) {
    reader.p = reader.counts->chunks[reader.chunk].get();
    reader.end = reader.p + reader.counts->chunkSizes[reader.chunk];
    ++reader.chunk;
  }
  const std::uint8_t first = *reader.p++;
  if (first < 0x80) {
    reader.last = first;
  } else if (first < kWordCountRepeat) {
    reader.last = static_cast<std::uint16_t>((first & 0x7F) << 8 | *reader.p++);
  } else {
    reader.repeats = first - kWordCountRepeat;
  }
  return reader.last;
}

// One frame that arrives. Frames of one packet share rcvTime and rtpSeqNo.
struct RtpFrameRecord {
  std::uint32_t rcvTime = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  const G192Frame* frame = nullptr;
};

}  // namespace rtpsim
