// The packetizer and channel model: groups the frames into RTP packets,
// numbers and timestamps them as a sender would, and lets the delay and
// error profile decide for every packet whether it is lost or when it
// arrives.
#pragma once

#include <vector>

#include "common/types.h"
#include "netsim/trace_writer.h"

namespace rtpsim {

// Walks `frames` in order, writes one trace line per sent frame and appends
// one record per arriving frame to `records` (passed empty), in sending
// order. `profile` holds at least one entry; `settings.nFramesPerPacket` is
// 1 or 2.
void simulateNetwork(const std::vector<G192Frame>& frames, const DelayProfile& profile,
                     const SimulationSettings& settings, TraceWriter& trace,
                     std::vector<RtpFrameRecord>& records);

}  // namespace rtpsim
