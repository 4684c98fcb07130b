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

struct ExportSettings {
  ExportFormat format = ExportFormat::pcap;
  std::uint8_t payloadType = 96;
  std::uint32_t ssrc = 0;
  Endpoint source{0x7F000001, 5004};
  Endpoint destination{0x7F000001, 5006};
  std::uint32_t timestampScale = 1;
  std::string packetFile;
  std::string outFile;
};

}  // namespace rtpsim
