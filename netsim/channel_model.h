// The packetizer and channel model: groups the frames into RTP packets,
// numbers and timestamps them as a sender would, and lets the delay and
// error profile decide for every packet whether it is lost or when it
// arrives.
//
// Frame i is sent at 20 * i in packet slot i / nFramesPerPacket, with the
// timestamp 20 * i; slot k takes the profile entry (k + offset) mod L, the
// sum taken as an unsigned 32-bit number, and its frames arrive at that
// entry plus the slot's sending time, or are lost when it is negative. An
// empty frame is not sent; a slot whose frames are all empty takes no
// sequence number but uses up its entry. The frame loops of a run
// (netsim/pipeline.cpp) send each frame through the inline step of
// channel_model_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace rtpsim {

// The sender and the network between two frames: the next frame and its
// packet slot. Invariants: `entryIndex` is (slot index + offset) mod
// `entryCount` for the slot of the next frame, `entrySum` that sum before
// the remainder, and `slotTime` the slot's sending time; `slotFrame` is the
// next frame's place in its slot and `framesInPacket` the frames of that
// slot sent so far.
struct ChannelModel {
  const std::int32_t* entries = nullptr;  // the profile's, which outlives the model
  std::size_t entryCount = 0;
  std::uint32_t framesPerPacket = 1;
  std::uint32_t packetDuration = kFramePeriod;
  std::uint32_t frameId = 0;
  std::uint32_t rtpTs = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t framesInPacket = 0;
  std::uint32_t slotFrame = 0;
  std::uint32_t slotTime = 0;
  std::uint32_t entrySum = 0;
  std::size_t entryIndex = 0;
};

// What became of one frame.
struct FrameFate {
  bool sent = false;  // false for an empty frame
  bool lost = false;
  std::uint32_t frameId = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  std::uint32_t rcvTime = 0;  // when sent and not lost
};

// Returns the model before the first frame. `profile` holds at least one
// entry and outlives the model; `settings.nFramesPerPacket` is 1 or 2.
ChannelModel startChannelModel(const DelayProfile& profile, const SimulationSettings& settings);

// Returns true when a frame of a stream of `frameCount` frames may arrive
// at or past 2^32, judged by the largest profile entry: then arrival times
// wrap, and the arrival order needs the whole stream at once.
bool arrivalTimesMayWrap(std::uint64_t frameCount, const DelayProfile& profile,
                         const SimulationSettings& settings);

}  // namespace rtpsim
