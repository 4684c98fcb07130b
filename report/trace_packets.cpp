#include "report/trace_packets.h"

#include <algorithm>

#include "common/types.h"

namespace rtpsim::report {

namespace {

// A difference of two times that count modulo 2^32, as a signed 32-bit
// number: right whenever the true difference is that small.
std::int32_t wrappedDifference(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<std::int32_t>(later - earlier);
}

}  // namespace

std::uint32_t detectFramesPerPacket(const std::vector<TraceFrame>& frames) {
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].rtpSeqNo == frames[i - 1].rtpSeqNo) {
      return 2;
    }
  }
  return 1;
}

std::vector<TracePacket> tracePackets(const std::vector<TraceFrame>& frames,
                                      std::uint32_t framesPerPacket) {
  std::vector<TracePacket> packets;
  std::uint32_t previousStart = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const TraceFrame& f = frames[i];
    if (i > 0 && frames[i - 1].rtpSeqNo == f.rtpSeqNo) {
      ++packets.back().frameCount;
      continue;
    }
    TracePacket p;
    p.firstFrame = i;
    p.frameCount = 1;
    p.seq = f.rtpSeqNo;
    p.lost = f.lost;
    p.rcvTime = f.rcvTime;
    const bool secondOfSlot = framesPerPacket == 2 && f.frameId % 2 == 1;
    const std::uint32_t start = f.rtpTs - (secondOfSlot ? kFramePeriod : 0);
    p.sendTime = packets.empty()
                     ? std::int64_t{start}
                     : packets.back().sendTime + wrappedDifference(start, previousStart);
    previousStart = start;
    if (!f.lost) {
      p.delay = wrappedDifference(f.rcvTime, start);
      p.transit = wrappedDifference(f.rcvTime, f.rtpTs);
    }
    packets.push_back(p);
  }
  // A packet is reordered when one sent after it arrived before it.
  std::size_t latestSent = 0;
  for (std::size_t index : arrivalOrder(packets)) {
    packets[index].reordered = latestSent > index;
    latestSent = std::max(latestSent, index);
  }
  return packets;
}

std::vector<std::size_t> arrivalOrder(const std::vector<TracePacket>& packets) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (!packets[i].lost) {
      order.push_back(i);
    }
  }
  // By arrival time counted on past 2^32 like the sending time, so that the
  // wrap of the clock does not put later arrivals first.
  std::stable_sort(order.begin(), order.end(), [&packets](std::size_t a, std::size_t b) {
    return packets[a].sendTime + packets[a].delay < packets[b].sendTime + packets[b].delay;
  });
  return order;
}

}  // namespace rtpsim::report
