#include "capture/stream_analysis.h"

#include <algorithm>
#include <numeric>

namespace rtpsim {

StreamAnalysis analyseStream(const RtpStream& stream) {
  std::vector<RtpPacketRecord> records = stream.packets;
  std::stable_sort(records.begin(), records.end(),
                   [](const RtpPacketRecord& a, const RtpPacketRecord& b) {
                     return a.captureTime < b.captureTime;
                   });

  StreamAnalysis analysis;
  analysis.received = records.size();
  analysis.firstCaptureTime = records.front().captureTime;
  analysis.lastCaptureTime = records.back().captureTime;

  std::vector<std::int64_t> sequence(records.size());
  std::int64_t highest = records.front().sequenceNumber;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        records[i].sequenceNumber - static_cast<std::uint16_t>(highest)));
    sequence[i] = highest + step;
    highest = std::max(highest, sequence[i]);
  }

  // Sending order, the first copy of each sequence number first.
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&sequence](std::size_t a, std::size_t b) { return sequence[a] < sequence[b]; });
  std::vector<bool> duplicate(records.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && sequence[order[k]] == sequence[order[k - 1]]) {
      duplicate[order[k]] = true;
      ++analysis.duplicates;
      continue;
    }
    const RtpPacketRecord& r = records[order[k]];
    StreamPacket packet{sequence[order[k]], r.timestamp, r.captureTime, r.marker};
    if (!analysis.packets.empty()) {
      const std::int64_t previous = analysis.packets.back().timestamp;
      packet.timestamp =
          previous + static_cast<std::int32_t>(r.timestamp - static_cast<std::uint32_t>(previous));
    }
    analysis.packets.push_back(packet);
  }

  std::int64_t latest = 0;
  bool any = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (duplicate[i]) {
      continue;
    }
    if (any && sequence[i] < latest) {
      ++analysis.reordered;
    }
    latest = any ? std::max(latest, sequence[i]) : sequence[i];
    any = true;
  }
  const auto slots = static_cast<std::uint64_t>(analysis.packets.back().sequence -
                                                analysis.packets.front().sequence) +
                     1;
  analysis.lost = slots - analysis.packets.size();
  return analysis;
}

}  // namespace rtpsim
