// The classic libpcap capture file: a 24-byte file header, then per packet a
// 16-byte record header (seconds, microseconds, captured and original
// length) and the frame. Written little-endian, microsecond timestamps,
// Ethernet link type. Each RTP packet becomes one Ethernet II / IPv4 / UDP
// frame (IPv4 header with don't-fragment, TTL 64 and its checksum) or one
// Ethernet II / IPv6 / UDP frame (traffic class and flow label 0, hop limit
// 64), captured whole, the UDP checksum filled in.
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
// The same over IPv6, whose payload length leaves out its own header.
inline constexpr std::size_t kMaxPcapIpv6RtpPacketSize = 65535 - kUdpHeaderSize;

void appendPcapFileHeader(std::vector<std::uint8_t>& out);

// Whether `rcvTime` milliseconds after `startMicroseconds` (since the
// epoch) fits the 32-bit seconds of a pcap record.
bool pcapTimeFits(std::uint64_t startMicroseconds, std::uint32_t rcvTime);

// The largest `rcvTime` that pcapTimeFits takes after `startMicroseconds`
// (which must itself fit).
std::uint64_t latestPcapRcvTime(std::uint64_t startMicroseconds);

// The bytes of a record before its RTP packet: the record header and the
// Ethernet, IP and UDP headers.
std::size_t pcapPacketHeadSize(bool ipv6);

// Completes `record`: pcapPacketHeadSize bytes for its heads, then the RTP
// packet. Fills in the heads as appendPcapPacket writes them.
void finishPcapPacket(std::span<std::uint8_t> record, std::uint64_t startMicroseconds,
                      std::uint32_t rcvTime, std::uint16_t ipId, const Endpoint& source,
                      const Endpoint& destination);

// Appends the record of one frame that carries `rtpPacket` (at most
// kMaxPcapRtpPacketSize bytes, or kMaxPcapIpv6RtpPacketSize over IPv6) from
// `source` to `destination` (both of one family), captured `rcvTime`
// milliseconds after `startMicroseconds` (since the epoch; the sum fits, as
// pcapTimeFits says). `ipId` is the IPv4 identification field.
void appendPcapPacket(std::span<const std::uint8_t> rtpPacket, std::uint64_t startMicroseconds,
                      std::uint32_t rcvTime, std::uint16_t ipId, const Endpoint& source,
                      const Endpoint& destination, std::vector<std::uint8_t>& out);

}  // namespace rtpsim
