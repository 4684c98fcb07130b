// The settings of one rtpsim-export run, as read from its command line.
#pragma once

#include <cstdint>
#include <string>

namespace rtpsim {

enum class ExportFormat { pcap, rtpdump };

// An IPv4 address (in host order, 127.0.0.1 being 0x7F000001) and a UDP port.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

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
  Endpoint source{0x7F000001, 5004};
  Endpoint destination{0x7F000001, 5006};
  std::uint64_t startMicroseconds = 0;  // capture time of time 0, since the epoch
  std::string packetFile;
  std::string outFile;
};

}  // namespace rtpsim
