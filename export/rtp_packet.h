// RTP packets rebuilt from the records of a packet file. The frames of one
// packet are written as consecutive records that share rtpSeqNo and rcvTime;
// the packet's payload is their G.192 frames, back to back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "export/export_settings.h"
#include "export/packet_file_reader.h"

namespace rtpsim {

inline constexpr std::size_t kRtpHeaderSize = 12;

// The index one past the last record of the packet whose first record is
// records[first] (first < records.size()).
std::size_t endOfPacket(std::span<const PacketFileRecord> records, std::size_t first);

// The size in bytes of the RTP packet that carries `frames`.
std::size_t rtpPacketSize(std::span<const PacketFileRecord> frames);

// Appends the RTP packet of `frames` (one packet's records, at least one):
// version 2, no padding, extension, CSRC or marker, the settings' payload
// type and SSRC, the first record's sequence number and its timestamp times
// the settings' scale (modulo 2^32), then the frames in order.
void appendRtpPacket(std::span<const PacketFileRecord> frames, const ExportSettings& settings,
                     std::vector<std::uint8_t>& out);

}  // namespace rtpsim
