/*
 * Builds an rtpdump file in a byte vector, the file header first and then one record per packet in
 * call order.
 */
#include "export/rtpdump_writer.h"

#include "base/byte_order.h"
#include "export/export_endpoints.h"

namespace rtpsim {

void appendRtpdumpFileHeader(const Endpoint& source, std::uint64_t startMicroseconds,
                             std::vector<std::uint8_t>& out) {
  const std::string line =
      "#!rtpplay1.0 " + endpointHost(source) + "/" + std::to_string(source.port) + "\n";
  out.insert(out.end(), line.begin(), line.end());
  // A start of 1500000 is stored as 1 second and 500000 microseconds.
  appendBe32(out, static_cast<std::uint32_t>(startMicroseconds / 1000000));  // start time
  appendBe32(out, static_cast<std::uint32_t>(startMicroseconds % 1000000));
  out.insert(out.end(), source.address.begin(), source.address.begin() + 4);
  appendBe16(out, source.port);
  appendBe16(out, 0);  // padding
}

void appendRtpdumpPacket(std::span<const std::uint8_t> rtpPacket, std::uint32_t rcvTime,
                         std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + kRtpdumpPacketHeadSize);
  out.insert(out.end(), rtpPacket.begin(), rtpPacket.end());
  // Runs last because both lengths come from the span's size: 172 RTP bytes give 180 and 172.
  finishRtpdumpPacket(std::span(out).subspan(at), rcvTime);
}

}  // namespace rtpsim
