// Shared records of one simulation run.
//
// The run owns every object declared here: the settings, the profile, the
// input's word counts, the frames in memory where the input is held whole
// (which own the bytes of all frames) and the arrival records (which point
// at frames and own nothing).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <deque>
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

// Memory for the bytes of a long stream, taken in blocks. A block of 2 MiB
// or more is aligned to 2 MiB and asks for transparent huge pages: with
// 4 KiB pages the first touch of fresh memory, one fault per page, costs
// more than copying the bytes into it. Where the system declines, nothing
// changes. The bytes are not initialised.
inline constexpr std::size_t kHugePageSize = std::size_t{1} << 21;

struct ByteBlockDeleter {
  bool hugePages = false;
  void operator()(std::uint8_t* p) const {
    if (hugePages) {
      ::operator delete[](p, std::align_val_t{kHugePageSize});
    } else {
      ::operator delete[](p);
    }
  }
};
using ByteBlock = std::unique_ptr<std::uint8_t[], ByteBlockDeleter>;

inline ByteBlock allocateByteBlock(std::size_t size) {
  if (size < kHugePageSize) {
    return ByteBlock(static_cast<std::uint8_t*>(::operator new[](size)), ByteBlockDeleter{false});
  }
  auto* p = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{kHugePageSize}));
  ::madvise(p, size & ~(kHugePageSize - 1), MADV_HUGEPAGE);
  return ByteBlock(p, ByteBlockDeleter{true});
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
// frames: one byte for a count below 128, two bytes (high part first, with
// the top bit set) for any other count up to 10000. A deque grows without
// moving what it holds.
struct WordCounts {
  std::deque<std::uint8_t> bytes;
  std::uint64_t frames = 0;
};

inline void appendWordCount(WordCounts& counts, std::uint16_t n) {
  if (n < 0x80) {
    counts.bytes.push_back(static_cast<std::uint8_t>(n));
  } else {
    counts.bytes.push_back(static_cast<std::uint8_t>(0x80 | (n >> 8)));
    counts.bytes.push_back(static_cast<std::uint8_t>(n));
  }
  ++counts.frames;
}

// Reads the count at `it` and moves past it.
inline std::uint16_t nextWordCount(std::deque<std::uint8_t>::const_iterator& it) {
  const std::uint8_t first = *it++;
  if (first < 0x80) {
    return first;
  }
  return static_cast<std::uint16_t>((first & 0x7F) << 8 | *it++);
}

// One frame that arrives. Frames of one packet share rcvTime and rtpSeqNo.
struct RtpFrameRecord {
  std::uint32_t rcvTime = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  const G192Frame* frame = nullptr;
};

}  // namespace rtpsim
