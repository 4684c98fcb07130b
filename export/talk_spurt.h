// The rule that sets the RTP marker bit of a packet of a packet file, as an
// audio sender sets it: the bit marks the first packet of a talk spurt. The
// first packet sent has it; every later one is weighed against the packet
// sent just before it (sending order is timestamp order, ties in file
// order), and has it when its timestamp is more than one packet duration
// per sequence number after that one's (a packet lost between them allows
// one more duration).
//
// rtpsim-export (MarkerPlanner, planRtpPackets) and rtpsim-play (the
// windowed pass and the stream read once) all decide the bit here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace rtpsim {

// How far a packet is sent after the packet sent just before it. Both
// differences are modulo the field's range, as RTP timestamps and sequence
// numbers wrap: sending order puts the later packet at or after the other.
struct SendingGap {
  std::uint64_t ticks = 0;  // timestamp difference, below 2^32
  std::uint64_t steps = 0;  // sequence-number difference, below 2^16
};

// Returns the gap from the packet sent before (`beforeTs`, `beforeSeq`) to
// the one sent next (`ts`, `seq`).
constexpr SendingGap sendingGap(std::uint32_t ts, std::uint16_t seq, std::uint32_t beforeTs,
                                std::uint16_t beforeSeq) {
  return {static_cast<std::uint32_t>(ts - beforeTs), static_cast<std::uint16_t>(seq - beforeSeq)};
}

// Returns the packet duration, in timestamp units, of a file whose largest
// packet holds `mostFrames` frames: the frame period times that.
constexpr std::uint64_t packetDuration(std::size_t mostFrames) {
  return std::uint64_t{kFramePeriod} * mostFrames;
}

// Returns true when a packet sent `gap` after the one before it starts a
// talk spurt: more than `duration` per sequence number. A repeated sequence
// number (no step) starts one at any later timestamp.
constexpr bool startsTalkSpurt(SendingGap gap, std::uint64_t duration) {
  return gap.ticks > gap.steps * duration;
}

}  // namespace rtpsim
