// The channel model's step, for the frame loops of a run
// (netsim/pipeline.cpp), which send every frame of the stream through it.
//
// Idioms (each described in docs/fast_paths.md):
// - No division a frame: the slot's sending time, its index plus the offset
//   and the entry that sum picks are kept from slot to slot (ChannelModel's
//   invariants) instead of worked out from the frame index.
// - One loop per number of frames per packet: a loop may fix it as the
//   template argument, so that with the slot's length known the model's
//   state takes fewer registers.
// - Inline, the model made inline too, with the common way marked likely: the fate stays in
// registers
//   instead of being stored and read back.
#pragma once

#include <cstdint>

#include "netsim/channel_model.h"

namespace rtpsim::detail {

// startChannelModel of channel_model.h, inline by the aliasing rule: a
// model made by a call would have had its address go to that call, and its
// state would be read back from memory after every byte the loop stores.
inline ChannelModel startChannelModel(const DelayProfile& profile,
                                      const SimulationSettings& settings) {
  ChannelModel model;
  model.entries = profile.entries.data();
  model.entryCount = profile.entries.size();
  model.framesPerPacket = static_cast<std::uint32_t>(settings.nFramesPerPacket);
  model.packetDuration = model.framesPerPacket * kFramePeriod;
  // The offset is added in 32-bit two's complement and the sum taken as
  // unsigned, so a negative offset wraps modulo 2^32 before the remainder.
  model.entrySum = static_cast<std::uint32_t>(settings.offset);
  model.entryIndex = model.entrySum % model.entryCount;
  return model;
}

// Sends the next frame, of `n` words, and moves on to the frame after it.
// `kFramesPerPacket` is 1 or 2, or 0 to read it from the model. Returns the
// frame's fate.
template <std::uint32_t kFramesPerPacket = 0>
inline FrameFate sendFrame(ChannelModel& model, std::uint16_t n) {
  const std::uint32_t framesPerPacket =
      kFramesPerPacket != 0 ? kFramesPerPacket : model.framesPerPacket;
  FrameFate fate;
  fate.frameId = model.frameId;
  fate.rtpSeqNo = model.rtpSeqNo;
  fate.rtpTs = model.rtpTs;
  if (n != 0) [[likely]] {
    fate.sent = true;
    const std::int32_t entry = model.entries[model.entryIndex];
    fate.lost = entry < 0;
    if (!fate.lost) [[likely]] {
      fate.rcvTime = static_cast<std::uint32_t>(entry) + model.slotTime;
    }
    ++model.framesInPacket;
  }
  ++model.frameId;
  if (++model.slotFrame == framesPerPacket) {
    model.slotFrame = 0;
    // A slot in which every frame was empty takes no sequence number but
    // still uses up its profile entry.
    if (model.framesInPacket != 0) {
      ++model.rtpSeqNo;
    }
    model.framesInPacket = 0;
    model.slotTime += model.packetDuration;
    // The sum wraps modulo 2^32 before the remainder is taken.
    if (++model.entrySum == 0 || ++model.entryIndex == model.entryCount) [[unlikely]] {
      model.entryIndex = 0;
    }
  }
  model.rtpTs += kFramePeriod;
  return fate;
}

}  // namespace rtpsim::detail
