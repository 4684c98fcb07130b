/*
 * Groups packet-file records into RTP packets, settles their marker bits, and measures and
 * serializes them. planRtpPackets walks the records with endOfPacket and lets a MarkerPlanner
 * decide the markers. The resulting plans hold record indexes rather than frames, so they make
 * sense only beside the same records.
 */
#include "export/rtp_packet.h"

#include <algorithm>

#include "base/byte_order.h"
#include "common/types.h"
#include "export/marker_planner.h"

namespace rtpsim {

std::size_t endOfPacket(std::span<const PacketFileRecord> records, std::size_t first) {
  // After a sequence-number wrap, two packets can share a sequence number
  // and an arrival time; only the timestamps tell them apart.
  std::size_t end = first + 1;
  // Timestamps are checked against the previous record, not the first: with period P, frames at 0,
  // P and 2P stay together, while a repeated timestamp ends the packet.
  while (end < records.size() && records[end].rtpSeqNo == records[first].rtpSeqNo &&
         records[end].rcvTime == records[first].rcvTime &&
         records[end].rtpTs == records[end - 1].rtpTs + kFramePeriod) {
    ++end;
  }
  return end;
}

std::vector<RtpPacketPlan> planRtpPackets(std::span<const PacketFileRecord> records) {
  std::vector<RtpPacketPlan> packets;
  std::size_t mostFrames = 1;
  for (std::size_t first = 0; first < records.size();) {
    const std::size_t end = endOfPacket(records, first);
    packets.push_back({first, end, records[first].rcvTime, false});
    mostFrames = std::max(mostFrames, end - first);
    // end is at least first + 1, so the loop always advances and the packets cover the records
    // without gaps.
    first = end;
  }
  // The planner needs the largest packet of the whole file, so markers wait for this second pass
  // and are false until then.
  MarkerPlanner planner(mostFrames);
  for (const RtpPacketPlan& p : packets) {
    planner.add(records[p.first].rtpTs, records[p.first].rtpSeqNo);
  }
  planner.settle(MarkerPlanner::kEveryPacket,
                 [&packets](std::size_t k, bool marker) { packets[k].marker = marker; });
  return packets;
}

std::size_t rtpPacketSize(std::span<const PacketFileRecord> frames) {
  std::size_t size = kRtpHeaderSize;
  for (const PacketFileRecord& frame : frames) {
    size += frame.frame.size();
  }
  return size;
}

std::string packetTooLargeReason(const RtpPacketPlan& packet, std::uint16_t seq, std::size_t size,
                                 std::size_t limit, std::string_view what) {
  // Printed record numbers count from 1. The exclusive end already equals the last record's
  // number, so indexes [2, 4) read "3 to 4".
  return "records " + std::to_string(packet.first + 1) + " to " + std::to_string(packet.end) +
         " (sequence number " + std::to_string(seq) + ") make " + std::to_string(size) +
         " bytes, more than the " + std::to_string(limit) + " of " + std::string(what);
}

void appendRtpPacket(std::span<const PacketFileRecord> frames, bool marker,
                     const RtpSettings& settings, std::vector<std::uint8_t>& out) {
  // An offset stays valid when resize reallocates the buffer, as a pointer would not.
  const std::size_t at = out.size();
  out.resize(at + kRtpHeaderSize);
  storeRtpHeader(out.data() + at, frames.front().rtpSeqNo, frames.front().rtpTs, marker, settings);
  for (const PacketFileRecord& frame : frames) {
    out.insert(out.end(), frame.frame.begin(), frame.frame.end());
  }
}

}  // namespace rtpsim
