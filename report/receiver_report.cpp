#include "report/receiver_report.h"

#include <algorithm>
#include <limits>

namespace rtpsim::report {

namespace {

void countBursts(const std::vector<TracePacket>& packets, ReceiverReport& report) {
  std::uint64_t run = 0;
  auto endRun = [&] {
    if (run > 0) {
      ++report.burstCount;
      ++report.burstHistogram[run];
      report.longestBurst = std::max(report.longestBurst, run);
      run = 0;
    }
  };
  for (const TracePacket& p : packets) {
    if (p.lost) {
      ++run;
    } else {
      endRun();
    }
  }
  endRun();
}

// RFC 3550, 6.4.1: D is the change in transit time between packets that
// arrive one after the other; J += (|D| - J) / 16.
std::optional<JitterStats> interarrivalJitter(const std::vector<TracePacket>& packets,
                                              const std::vector<std::size_t>& order) {
  if (order.empty()) {
    return std::nullopt;
  }
  JitterStats stats;
  double jitter = 0;
  double sum = 0;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::int64_t d = std::int64_t{packets[order[k]].transit} - packets[order[k - 1]].transit;
    jitter += (static_cast<double>(d < 0 ? -d : d) - jitter) / 16.0;
    sum += jitter;
    stats.max = std::max(stats.max, jitter);
  }
  stats.last = jitter;
  stats.mean = sum / static_cast<double>(order.size());
  return stats;
}

// The value at rank ceil(p/100 * N) of the N sorted values (N > 0).
std::int64_t nearestRank(const std::vector<std::int32_t>& sorted, std::uint64_t p) {
  const std::uint64_t n = sorted.size();
  const std::uint64_t rank = std::max<std::uint64_t>(1, (p * n + 99) / 100);
  return sorted[rank - 1];
}

std::optional<DelayStats> delayStats(const std::vector<TracePacket>& packets) {
  std::vector<std::int32_t> delays;
  for (const TracePacket& p : packets) {
    if (!p.lost) {
      delays.push_back(p.delay);
    }
  }
  if (delays.empty()) {
    return std::nullopt;
  }
  std::sort(delays.begin(), delays.end());
  DelayStats stats;
  std::int64_t sum = 0;
  for (std::int32_t d : delays) {
    sum += d;
  }
  stats.min = delays.front();
  stats.max = delays.back();
  stats.mean = static_cast<double>(sum) / static_cast<double>(delays.size());
  stats.p50 = nearestRank(delays, 50);
  stats.p95 = nearestRank(delays, 95);
  stats.p99 = nearestRank(delays, 99);
  return stats;
}

// Rounds towards minus infinity, for times before 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

std::vector<IntervalStats> intervalStats(const std::vector<TraceFrame>& frames,
                                         const std::vector<TracePacket>& packets,
                                         std::uint32_t length,
                                         std::optional<std::int64_t> playoutDelay) {
  struct Sums {
    IntervalStats stats;
    std::int64_t delaySum = 0;
    std::uint64_t arrived = 0;
  };
  std::map<std::int64_t, Sums> byIndex;
  for (const TracePacket& p : packets) {
    const std::int64_t index = floorDivide(p.sendTime, length);
    Sums& s = byIndex[index];
    s.stats.start = index * length;
    s.stats.sent += p.frameCount;
    if (p.lost) {
      s.stats.lost += p.frameCount;
      continue;
    }
    for (std::size_t i = p.firstFrame; i < p.firstFrame + p.frameCount; ++i) {
      s.stats.late += playoutDelay && frameDelay(frames[i]) > *playoutDelay ? 1 : 0;
    }
    s.delaySum += p.delay;
    ++s.arrived;
    s.stats.maxDelay = std::max(s.stats.maxDelay.value_or(p.delay), p.delay);
  }
  std::vector<IntervalStats> intervals;
  for (auto& [index, s] : byIndex) {
    if (s.arrived > 0) {
      s.stats.meanDelay = static_cast<double>(s.delaySum) / static_cast<double>(s.arrived);
    }
    intervals.push_back(s.stats);
  }
  return intervals;
}

}  // namespace

std::int32_t frameDelay(const TraceFrame& frame) {
  const std::uint32_t difference = frame.rcvTime - frame.rtpTs;
  return static_cast<std::int32_t>(difference);
}

std::vector<std::int32_t> sortedFrameDelays(const std::vector<TraceFrame>& frames) {
  std::vector<std::int32_t> delays;
  for (const TraceFrame& f : frames) {
    if (!f.lost) {
      delays.push_back(frameDelay(f));
    }
  }
  std::sort(delays.begin(), delays.end());
  return delays;
}

std::uint64_t lateCount(const std::vector<std::int32_t>& sortedDelays, std::int64_t playoutDelay) {
  // Delays are signed 32-bit, so a playout delay above that range keeps every frame.
  const auto limit = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(playoutDelay, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::uint64_t>(
      sortedDelays.end() - std::upper_bound(sortedDelays.begin(), sortedDelays.end(), limit));
}

ReceiverReport makeReceiverReport(const std::vector<TraceFrame>& frames,
                                  const ReportOptions& options) {
  ReportOptions resolved = options;
  if (resolved.framesPerPacket == 0) {
    resolved.framesPerPacket = detectFramesPerPacket(frames);
  }
  return makeReceiverReport(frames, tracePackets(frames, resolved.framesPerPacket), resolved);
}

ReceiverReport makeReceiverReport(const std::vector<TraceFrame>& frames,
                                  const std::vector<TracePacket>& packets,
                                  const ReportOptions& options) {
  ReceiverReport report;
  report.framesPerPacket = options.framesPerPacket;
  const std::vector<std::int32_t> delays = sortedFrameDelays(frames);
  report.framesSent = frames.size();
  report.framesArrived = delays.size();
  report.framesLost = report.framesSent - report.framesArrived;
  report.frameLossRate = report.framesSent == 0 ? 0.0
                                                : static_cast<double>(report.framesLost) /
                                                      static_cast<double>(report.framesSent);

  const std::vector<std::size_t> order = arrivalOrder(packets);
  report.packetsSent = packets.size();
  report.packetsArrived = order.size();
  report.packetsLost = report.packetsSent - report.packetsArrived;
  report.packetsReordered = static_cast<std::uint64_t>(std::count_if(
      packets.begin(), packets.end(), [](const TracePacket& p) { return p.reordered; }));
  countBursts(packets, report);
  report.delay = delayStats(packets);
  report.jitter = interarrivalJitter(packets, order);

  for (std::uint32_t d : options.playoutDelays) {
    const std::uint64_t missed = report.framesLost + lateCount(delays, d);
    report.lateLoss.push_back(
        {d, report.framesSent == 0
                ? 0.0
                : static_cast<double>(missed) / static_cast<double>(report.framesSent)});
  }
  for (const LateLossTarget& target : options.lateLossTargets) {
    report.targets.push_back({target, playoutDelayFor(target, delays, report.framesSent)});
  }

  report.intervalLength = options.intervalLength;
  report.intervalPlayoutDelay = options.playoutDelay
                                    ? std::optional<std::int64_t>(*options.playoutDelay)
                                    : playoutDelayFor({1, 0}, delays, report.framesSent);
  report.intervals =
      intervalStats(frames, packets, options.intervalLength, report.intervalPlayoutDelay);
  return report;
}

}  // namespace rtpsim::report
