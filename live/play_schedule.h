// What rtpsim-play sends: every packet of a packet file as the RTP datagram
// rtpsim-export would capture, with the time it is due.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/export_settings.h"
#include "export/packet_file_reader.h"

namespace rtpsim {

struct PlayDatagram {
  std::uint32_t rcvTime = 0;  // ms after the start at speed 1
  std::size_t offset = 0;     // its bytes in PlaySchedule::bytes
  std::size_t size = 0;
};

struct PlaySchedule {
  std::vector<std::uint8_t> bytes;      // every datagram, back to back
  std::vector<PlayDatagram> datagrams;  // in file order
};

// Builds the datagrams of `records` (a parsed packet file) in file order,
// each the RTP packet rtpsim-export builds for it, marker bit included. On
// a packet too large for one UDP datagram returns false with the reason in
// `message`.
bool buildPlaySchedule(std::span<const PacketFileRecord> records, const RtpSettings& settings,
                       PlaySchedule& schedule, std::string& message);

inline std::span<const std::uint8_t> datagramBytes(const PlaySchedule& schedule,
                                                   const PlayDatagram& datagram) {
  return std::span(schedule.bytes).subspan(datagram.offset, datagram.size);
}

}  // namespace rtpsim
