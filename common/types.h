// Shared records of one simulation run.
//
// The run owns every object declared here: the settings, the profile, the
// frames in memory where the input is held whole (which own the bytes of
// all frames) and the arrival records (which point at frames and own
// nothing).
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_block.h"

namespace rtpsim {

// The fast paths of the stages build texts, record heads and packed words as
// machine words whose lowest byte comes first in memory.
static_assert(std::endian::native == std::endian::little,
              "rtpsim's stages are written for processors that store the lowest byte first");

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

// One frame that arrives. Frames of one packet share rcvTime and rtpSeqNo.
struct RtpFrameRecord {
  std::uint32_t rcvTime = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  const G192Frame* frame = nullptr;
};

}  // namespace rtpsim
