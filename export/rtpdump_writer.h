// The rtpdump file of the rtptools: the text line "#!rtpplay1.0 ADDR/PORT"
// naming the source, a 16-byte file header (start time in seconds and
// microseconds, source address, source port, two bytes of padding), then per
// packet an 8-byte header (its length including this header, the RTP
// packet's length, the offset in milliseconds from the start) and the RTP
// packet. Every number is in network byte order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "export/export_settings.h"

namespace rtpsim {

// The largest RTP packet whose length plus the 8-byte packet header fits the
// 16-bit length field.
inline constexpr std::size_t kMaxRtpdumpRtpPacketSize = 65535 - 8;

// The text line and the file header of an IPv4 `source`, with the start
// time given in microseconds since the epoch (its seconds taken modulo
// 2^32).
void appendRtpdumpFileHeader(const Endpoint& source, std::uint64_t startMicroseconds,
                             std::vector<std::uint8_t>& out);

// The bytes of a packet's header before its RTP packet.
inline constexpr std::size_t kRtpdumpPacketHeadSize = 8;

// Completes `packet`: kRtpdumpPacketHeadSize bytes for its header, then the
// RTP packet.
inline void finishRtpdumpPacket(std::span<std::uint8_t> packet, std::uint32_t rcvTime) {
  std::uint8_t* p = packet.data();
  const std::size_t rtpSize = packet.size() - kRtpdumpPacketHeadSize;
  storeBe16(p, static_cast<std::uint16_t>(kRtpdumpPacketHeadSize + rtpSize));
  storeBe16(p + 2, static_cast<std::uint16_t>(rtpSize));
  storeBe32(p + 4, rcvTime);
}

// Appends one packet (at most kMaxRtpdumpRtpPacketSize bytes) received
// `rcvTime` milliseconds after the start.
void appendRtpdumpPacket(std::span<const std::uint8_t> rtpPacket, std::uint32_t rcvTime,
                         std::vector<std::uint8_t>& out);

}  // namespace rtpsim
