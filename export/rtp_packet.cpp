#include "export/rtp_packet.h"

#include "export/byte_order.h"

namespace rtpsim {

std::size_t endOfPacket(std::span<const PacketFileRecord> records, std::size_t first) {
  std::size_t end = first + 1;
  while (end < records.size() && records[end].rtpSeqNo == records[first].rtpSeqNo &&
         records[end].rcvTime == records[first].rcvTime) {
    ++end;
  }
  return end;
}

std::size_t rtpPacketSize(std::span<const PacketFileRecord> frames) {
  std::size_t size = kRtpHeaderSize;
  for (const PacketFileRecord& frame : frames) {
    size += frame.frame.size();
  }
  return size;
}

void appendRtpPacket(std::span<const PacketFileRecord> frames, const ExportSettings& settings,
                     std::vector<std::uint8_t>& out) {
  constexpr std::uint8_t kVersion2 = 0x80;
  const PacketFileRecord& first = frames.front();
  out.push_back(kVersion2);
  out.push_back(static_cast<std::uint8_t>(settings.payloadType & 0x7F));
  appendBe16(out, first.rtpSeqNo);
  // Unsigned arithmetic wraps, which is the modulo 2^32 of the RTP clock.
  appendBe32(out, first.rtpTs * settings.timestampScale);
  appendBe32(out, settings.ssrc);
  for (const PacketFileRecord& frame : frames) {
    out.insert(out.end(), frame.frame.begin(), frame.frame.end());
  }
}

}  // namespace rtpsim
