// The receiver report of a trace: losses, loss bursts, delay, jitter,
// reordering and the loss a playout buffer of a given depth would see.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "report/trace_reader.h"

namespace rtpsim::report {

// Delays of the arrived frames; percentiles by nearest rank.
struct DelayStats {
  std::int64_t min = 0;
  double mean = 0;
  std::int64_t p50 = 0;
  std::int64_t p95 = 0;
  std::int64_t p99 = 0;
  std::int64_t max = 0;
};

struct LateLoss {
  std::uint32_t playoutDelay = 0;
  double lossRate = 0;  // lost frames and those later than playoutDelay, over sent frames
};

struct ReceiverReport {
  std::uint64_t framesSent = 0;
  std::uint64_t framesArrived = 0;
  std::uint64_t framesLost = 0;
  double frameLossRate = 0;  // 0 when nothing was sent

  std::uint64_t packetsSent = 0;
  std::uint64_t packetsArrived = 0;
  std::uint64_t packetsLost = 0;
  std::uint64_t packetsReordered = 0;

  std::uint64_t burstCount = 0;
  std::uint64_t longestBurst = 0;
  std::map<std::uint64_t, std::uint64_t> burstHistogram;  // run length -> runs; only lengths seen

  std::optional<DelayStats> delay;  // empty when no frame arrived
  double jitter = 0;
  std::vector<LateLoss> lateLoss;  // one per playout delay, in the order given
};

// The delay of an arrived frame, rcvTime - rtpTs. Both count modulo 2^32,
// so the difference is taken modulo 2^32 as a signed 32-bit number: a
// timestamp that wrapped around still gives the true delay.
std::int32_t frameDelay(const TraceFrame& frame);

ReceiverReport makeReceiverReport(const std::vector<TraceFrame>& frames,
                                  const std::vector<std::uint32_t>& playoutDelays);

}  // namespace rtpsim::report
