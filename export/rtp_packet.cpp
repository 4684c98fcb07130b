#include "export/rtp_packet.h"

#include <algorithm>
#include <numeric>

#include "base/byte_order.h"
#include "common/types.h"

namespace rtpsim {

std::size_t endOfPacket(std::span<const PacketFileRecord> records, std::size_t first) {
  // After a sequence-number wrap, two packets can share a sequence number
  // and an arrival time; only the timestamps tell them apart.
  std::size_t end = first + 1;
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
    first = end;
  }
  if (packets.empty()) {
    return packets;
  }
  // Sending order is timestamp order: the timestamp grows with every frame
  // period, whether or not anything is sent in it.
  std::vector<std::size_t> sent(packets.size());
  std::iota(sent.begin(), sent.end(), std::size_t{0});
  const auto ts = [&](std::size_t k) { return records[packets[k].first].rtpTs; };
  const auto seq = [&](std::size_t k) { return records[packets[k].first].rtpSeqNo; };
  std::stable_sort(sent.begin(), sent.end(),
                   [&](std::size_t a, std::size_t b) { return ts(a) < ts(b); });
  const std::uint64_t duration = std::uint64_t{kFramePeriod} * mostFrames;
  packets[sent.front()].marker = true;
  for (std::size_t k = 1; k < sent.size(); ++k) {
    const std::size_t now = sent[k];
    const std::size_t before = sent[k - 1];
    const auto steps = static_cast<std::uint16_t>(seq(now) - seq(before));
    packets[now].marker = std::uint64_t{ts(now) - ts(before)} > steps * duration;
  }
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
  return "records " + std::to_string(packet.first + 1) + " to " + std::to_string(packet.end) +
         " (sequence number " + std::to_string(seq) + ") make " + std::to_string(size) +
         " bytes, more than the " + std::to_string(limit) + " of " + std::string(what);
}

void appendRtpPacket(std::span<const PacketFileRecord> frames, bool marker,
                     const RtpSettings& settings, std::vector<std::uint8_t>& out) {
  constexpr std::uint8_t kVersion2 = 0x80;
  constexpr std::uint8_t kMarker = 0x80;
  const PacketFileRecord& first = frames.front();
  out.push_back(kVersion2);
  out.push_back(static_cast<std::uint8_t>((marker ? kMarker : 0) | (settings.payloadType & 0x7F)));
  appendBe16(out, static_cast<std::uint16_t>(first.rtpSeqNo + settings.seqStart));
  // Unsigned arithmetic wraps, which is the modulo 2^32 of the RTP clock.
  appendBe32(out, first.rtpTs * settings.timestampScale + settings.tsStart);
  appendBe32(out, settings.ssrc);
  for (const PacketFileRecord& frame : frames) {
    out.insert(out.end(), frame.frame.begin(), frame.frame.end());
  }
}

}  // namespace rtpsim
