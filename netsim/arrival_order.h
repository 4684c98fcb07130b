// The arrival-order stage of a stream read a second time: the frames in
// flight, handed out in the order in which they arrive.
//
// A frame that arrives at time t can be written once the packet slot whose
// sending time is at least t begins: every frame sent from then on arrives
// no earlier than t. Frames that arrive at the same time leave in sending
// order. So the stage holds only the frames in flight, as many as the
// largest delay spans packet slots, whatever the length of the stream. It
// needs arrival times that do not wrap past 2^32, and fewer than 2^32
// arriving frames (which such arrival times imply).
//
// Each frame in flight keeps a copy of its own words, packed one after the
// other into blocks; a block is used again once every frame in it has left.
// So a rare frame of a long delay holds its block, and memory comes to the
// frames sent within the largest delay, not the frames in flight alone.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "netsim/channel_model.h"

namespace rtpsim {

// A frame in flight: its record fields and where its words are.
struct InFlightFrame {
  std::uint32_t rtpTs = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint16_t n = 0;
  std::uint32_t block = 0;
  const std::uint8_t* words = nullptr;
};

// The heap's entries are small, so that a deep heap stays in the caches:
// the arrival time above the sending order, compared as one number, and the
// place of the frame in the frame table.
struct ArrivalKey {
  std::uint64_t key = 0;
  std::uint32_t frame = 0;
};

struct InFlightBlock {
  ByteBlock bytes;
  std::size_t size = 0;
  std::size_t used = 0;
  std::uint32_t frames = 0;  // frames in flight whose words are here
};

struct ArrivalOrder {
  std::vector<ArrivalKey> heap;  // earliest arrival on top, ties in sending order
  std::vector<InFlightFrame> frames;
  std::vector<std::uint32_t> freeFrames;
  std::vector<InFlightBlock> blocks;
  std::vector<std::uint32_t> freeBlocks;
  std::uint32_t current = 0;  // the block that takes the next words, when any
  std::uint32_t nextOrder = 0;
  bool handedOut = false;  // a frame was handed out and is still held
  std::uint32_t heldFrame = 0;
};

// Takes a frame that arrives (`fate` sent and not lost), copying its words.
void addArrival(ArrivalOrder& order, const FrameFate& fate, const G192Frame& frame);

// Hands out the frame that arrives first if it arrives no later than
// `until`: its record fields and, in `frame`, its words, which stay valid
// until the next call. Returns false when no such frame is in flight.
bool nextArrival(ArrivalOrder& order, std::uint64_t until, RtpFrameRecord& record,
                 G192Frame& frame);

// The number of frames in flight.
std::size_t framesInFlight(const ArrivalOrder& order);

}  // namespace rtpsim
