// The classic libpcap capture file: a 24-byte file header, then per packet a
// 16-byte record header (seconds, microseconds, captured and original
// length) and the frame. Written little-endian, microsecond timestamps,
// Ethernet link type. Each RTP packet becomes one Ethernet II / IPv4 / UDP
// frame, captured whole, with both checksums filled in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/ip_udp.h"
#include "export/export_settings.h"

namespace rtpsim {

// The largest RTP packet one IPv4 UDP datagram carries: the 65535 bytes of
// an IPv4 total length less the IPv4 and UDP headers.
inline constexpr std::size_t kMaxPcapRtpPacketSize = 65535 - kIpv4HeaderSize - kUdpHeaderSize;

void appendPcapFileHeader(std::vector<std::uint8_t>& out);

// Whether `rcvTime` milliseconds after `startMicroseconds` (since the
// epoch) fits the 32-bit seconds of a pcap record.
bool pcapTimeFits(std::uint64_t startMicroseconds, std::uint32_t rcvTime);

// Appends the record of one frame that carries `rtpPacket` (at most
// kMaxPcapRtpPacketSize bytes) from settings.source to settings.destination,
// captured `rcvTime` milliseconds after `startMicroseconds` (since the
// epoch; the sum fits, as pcapTimeFits says). `ipId` is the IPv4
// identification field.
void appendPcapPacket(std::span<const std::uint8_t> rtpPacket, std::uint64_t startMicroseconds,
                      std::uint32_t rcvTime, std::uint16_t ipId, const ExportSettings& settings,
                      std::vector<std::uint8_t>& out);

}  // namespace rtpsim
