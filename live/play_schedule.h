// What rtpsim-play sends: every packet of a packet file as the RTP datagram
// rtpsim-export would capture, at its arrival time. The file is held once;
// each datagram is built just before its turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/export_settings.h"
#include "export/packet_file_reader.h"
#include "export/rtp_packet.h"

namespace rtpsim {

struct PlaySchedule {
  std::vector<std::uint8_t> bytes;        // the whole packet file
  std::vector<PacketFileRecord> records;  // its records, pointing into `bytes`
  std::vector<RtpPacketPlan> packets;     // its RTP packets, in file order
  RtpSettings rtp;
};

// Takes `bytes`, a whole packet file read from `path`, parses it and plans
// its packets. On failure returns false with "malformed packet file: PATH:
// FAULT" or, for a packet too large for one UDP datagram, "packet too
// large: PATH: ..." in `message`.
bool planPlay(std::vector<std::uint8_t> bytes, const RtpSettings& rtp, const std::string& path,
              PlaySchedule& schedule, std::string& message);

// Sets `out` to the datagram of packets[k]: the RTP packet rtpsim-export
// builds for it, marker bit included.
void buildDatagram(const PlaySchedule& schedule, std::size_t k, std::vector<std::uint8_t>& out);

}  // namespace rtpsim
