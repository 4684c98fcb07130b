#include "report/receiver_report.h"

#include <algorithm>
#include <limits>

namespace rtpsim::report {

namespace {

// The consecutive lines of one packet; they share loss and arrival time.
struct Packet {
  bool lost = false;
  std::uint32_t rcvTime = 0;
  std::int32_t delay = 0;  // of its first frame, as RFC 3550 takes its timestamp
};

std::vector<Packet> groupPackets(const std::vector<TraceFrame>& frames) {
  std::vector<Packet> packets;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TraceFrame& f = frames[i];
    if (i > 0 && frames[i - 1].rtpSeqNo == f.rtpSeqNo) {
      continue;
    }
    packets.push_back({f.lost, f.rcvTime, f.lost ? 0 : frameDelay(f)});
  }
  return packets;
}

// Indices of the arrived packets in arrival order, ties in sending order.
std::vector<std::size_t> arrivalOrder(const std::vector<Packet>& packets) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (!packets[i].lost) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&packets](std::size_t a, std::size_t b) {
    return packets[a].rcvTime < packets[b].rcvTime;
  });
  return order;
}

void countBursts(const std::vector<Packet>& packets, ReceiverReport& report) {
  std::uint64_t run = 0;
  auto endRun = [&] {
    if (run > 0) {
      ++report.burstCount;
      ++report.burstHistogram[run];
      report.longestBurst = std::max(report.longestBurst, run);
      run = 0;
    }
  };
  for (const Packet& p : packets) {
    if (p.lost) {
      ++run;
    } else {
      endRun();
    }
  }
  endRun();
}

// A packet counts as reordered when one sent after it arrived before it.
std::uint64_t countReordered(const std::vector<std::size_t>& order) {
  std::uint64_t reordered = 0;
  std::size_t latestSent = 0;
  for (std::size_t index : order) {
    if (latestSent > index) {
      ++reordered;
    }
    latestSent = std::max(latestSent, index);
  }
  return reordered;
}

// RFC 3550, 6.4.1: D is the change in transit time between packets that
// arrive one after the other.
double interarrivalJitter(const std::vector<Packet>& packets,
                          const std::vector<std::size_t>& order) {
  double jitter = 0;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::int64_t d = std::int64_t{packets[order[k]].delay} - packets[order[k - 1]].delay;
    jitter += (static_cast<double>(d < 0 ? -d : d) - jitter) / 16.0;
  }
  return jitter;
}

// The value at rank ceil(p/100 * N) of the N sorted values (N > 0).
std::int64_t nearestRank(const std::vector<std::int32_t>& sorted, std::uint64_t p) {
  const std::uint64_t n = sorted.size();
  const std::uint64_t rank = std::max<std::uint64_t>(1, (p * n + 99) / 100);
  return sorted[rank - 1];
}

}  // namespace

std::int32_t frameDelay(const TraceFrame& frame) {
  const std::uint32_t difference = frame.rcvTime - frame.rtpTs;
  return static_cast<std::int32_t>(difference);
}

ReceiverReport makeReceiverReport(const std::vector<TraceFrame>& frames,
                                  const std::vector<std::uint32_t>& playoutDelays) {
  ReceiverReport report;
  std::vector<std::int32_t> delays;
  for (const TraceFrame& f : frames) {
    if (!f.lost) {
      delays.push_back(frameDelay(f));
    }
  }
  std::sort(delays.begin(), delays.end());
  report.framesSent = frames.size();
  report.framesArrived = delays.size();
  report.framesLost = report.framesSent - report.framesArrived;
  auto rate = [&report](std::uint64_t count) {
    return report.framesSent == 0
               ? 0.0
               : static_cast<double>(count) / static_cast<double>(report.framesSent);
  };
  report.frameLossRate = rate(report.framesLost);

  const std::vector<Packet> packets = groupPackets(frames);
  const std::vector<std::size_t> order = arrivalOrder(packets);
  report.packetsSent = packets.size();
  report.packetsArrived = order.size();
  report.packetsLost = report.packetsSent - report.packetsArrived;
  report.packetsReordered = countReordered(order);
  countBursts(packets, report);
  report.jitter = interarrivalJitter(packets, order);

  if (!delays.empty()) {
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
    report.delay = stats;
  }

  for (std::uint32_t d : playoutDelays) {
    // Delays are signed 32-bit, so a playout delay above that range keeps every frame.
    const auto limit = static_cast<std::int32_t>(
        std::min<std::uint32_t>(d, std::numeric_limits<std::int32_t>::max()));
    const auto late = static_cast<std::uint64_t>(
        delays.end() - std::upper_bound(delays.begin(), delays.end(), limit));
    report.lateLoss.push_back({d, rate(report.framesLost + late)});
  }
  return report;
}

}  // namespace rtpsim::report
