// The settings of one rtpsim-export run, as read from its command line.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rtpsim {

enum class ExportFormat { pcap, rtpdump };

// An IPv4 or IPv6 address, in network byte order (an IPv4 address in the
// first four bytes), and a UDP port.
struct Endpoint {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

// The largest timestamp scale: its RTP clock rate, 1000 times the scale
// (ticks per second), must fit the 32 bits a clock rate has wherever one is
// written (a session description, a receiver's arithmetic).
inline constexpr std::uint32_t kMaxTimestampScale = 4294967;

// How the RTP header of each packet is filled in; every program that builds
// RTP packets from a packet file takes these.
struct RtpSettings {
  std::uint8_t payloadType = 96;
  std::uint32_t ssrc = 0;
  std::uint32_t timestampScale = 1;  // RTP clock ticks per time unit of the packet file
  std::uint16_t seqStart = 0;        // added to every sequence number, modulo 2^16
  std::uint32_t tsStart = 0;         // added to every scaled timestamp, modulo 2^32
};

struct ExportSettings {
  ExportFormat format = ExportFormat::pcap;
  RtpSettings rtp;
  // HOST:PORT as written, checked in form; empty: the default (see
  // export/export_endpoints.h).
  std::string source;
  std::string destination;
  std::uint64_t startMicroseconds = 0;  // capture time of time 0, since the epoch
  std::string packetFile;
  std::string outFile;
};

}  // namespace rtpsim
