// The packetizer and channel model: groups the frames into RTP packets,
// numbers and timestamps them as a sender would, and lets the delay and
// error profile decide for every packet whether it is lost or when it
// arrives.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "input/word_counts.h"
#include "netsim/trace_writer.h"

namespace rtpsim {

// The sender and the network between two frames. Frame i is sent at 20 * i
// in packet slot i / nFramesPerPacket; slot k takes the profile entry
// (k + offset) mod L, the sum taken as an unsigned 32-bit number.
struct ChannelModel {
  const std::int32_t* entries = nullptr;
  std::size_t entryCount = 0;
  std::uint32_t framesPerPacket = 1;
  std::uint32_t packetDuration = kFramePeriod;
  std::uint32_t offset = 0;
  // The next frame and its packet slot.
  std::uint32_t frameId = 0;
  std::uint32_t rtpTs = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t framesInPacket = 0;  // sent frames in the slot so far
  std::uint32_t slotFrame = 0;       // the next frame's place in its slot
  // Kept from slot to slot, to spare a division per frame: the slot's
  // sending time, its index plus the offset and the entry that sum picks.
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

// A channel model before the first frame. `profile` holds at least one
// entry and outlives the model; `settings.nFramesPerPacket` is 1 or 2.
ChannelModel startChannelModel(const DelayProfile& profile, const SimulationSettings& settings);

// Sends the next frame, of `n` words, and moves on to the frame after it.
// A loop over many frames may fix the model's frames per packet as
// `kFramesPerPacket` (1 or 2; 0 reads it from the model): with the slot's
// length known, the model's state takes fewer registers.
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

// True when a frame of a stream of `frameCount` frames may arrive at or past
// 2^32, judged by the largest profile entry: then arrival times wrap, and
// the arrival order needs the whole stream at once.
bool arrivalTimesMayWrap(std::uint64_t frameCount, const DelayProfile& profile,
                         const SimulationSettings& settings);

// The most bytes the trace of a stream of `frameCount` frames can take.
std::uint64_t streamTraceSizeBound(std::uint64_t frameCount, const DelayProfile& profile);

// Writes one trace line per sent frame of a stream given by its word counts,
// and returns the size of the packet file of the frames that arrive.
std::uint64_t traceNetwork(const WordCounts& counts, const DelayProfile& profile,
                           const SimulationSettings& settings, TraceWriter& trace);

// Walks `frames` in order, writes one trace line per sent frame and appends
// one record per arriving frame to `records` (passed empty, and best
// reserved for every non-empty frame), in sending order.
void simulateNetwork(const std::vector<G192Frame>& frames, const DelayProfile& profile,
                     const SimulationSettings& settings, TraceWriter& trace,
                     std::vector<RtpFrameRecord>& records);

// The number of non-empty frames in `frames`: at most that many arrive.
std::size_t sentFrameCount(const std::vector<G192Frame>& frames);

}  // namespace rtpsim
