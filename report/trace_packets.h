// The packets of a trace: consecutive lines with the same rtpSeqNo, each
// with the time its slot started, when it arrived, and whether it arrived
// out of order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/trace_reader.h"

namespace rtpsim::report {

struct TracePacket {
  std::size_t firstFrame = 0;  // index of its first line in the trace
  std::size_t frameCount = 0;
  std::uint16_t seq = 0;
  bool lost = false;
  std::uint32_t rcvTime = 0;  // 0 when lost
  // The start of its slot: the timestamp of its first frame, one frame
  // period earlier when that frame is the second of a two-frame slot (an
  // odd frameId, after an empty frame). Counted on past 2^32 from the first
  // packet's value, so that times keep growing across the wrap of the clock.
  std::int64_t sendTime = 0;
  std::int32_t delay =
      0;  // network delay: rcvTime - start of slot, modulo 2^32 signed; 0 when lost
  std::int32_t transit = 0;  // rcvTime - timestamp of its first frame, as RFC 3550 takes it
  bool reordered = false;    // arrived after a packet sent later than it
};

// 2 when any packet of the trace holds more than one frame, else 1.
std::uint32_t detectFramesPerPacket(const std::vector<TraceFrame>& frames);

// The packets in sending order; `framesPerPacket` (1 or 2) decides where a
// slot starts.
std::vector<TracePacket> tracePackets(const std::vector<TraceFrame>& frames,
                                      std::uint32_t framesPerPacket);

// Indices of the arrived packets in arrival order (by sendTime + delay, the
// arrival time counted on past 2^32; packets that arrive together in sending
// order).
std::vector<std::size_t> arrivalOrder(const std::vector<TracePacket>& packets);

}  // namespace rtpsim::report
