// RTP packets rebuilt from the records of a packet file. The frames of one
// packet are written as consecutive records that share rtpSeqNo and rcvTime
// and whose timestamps are one frame period apart; the packet's payload is
// their G.192 frames, back to back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "export/export_settings.h"
#include "export/packet_file_reader.h"

namespace rtpsim {

inline constexpr std::size_t kRtpHeaderSize = 12;

// One RTP packet of a packet file: records [first, end), its arrival time,
// and whether it starts a talk spurt.
struct RtpPacketPlan {
  std::size_t first = 0;
  std::size_t end = 0;
  std::uint32_t rcvTime = 0;
  bool marker = false;
};

// The index one past the last record of the packet whose first record is
// records[first] (first < records.size()).
std::size_t endOfPacket(std::span<const PacketFileRecord> records, std::size_t first);

// The packets of `records`, in the file's (arrival) order. The marker bit
// is set on the first packet of each talk spurt, as an audio sender sets
// it: on the earliest sent packet of the file, and on a packet whose
// timestamp is more than one packet duration (the frame period times the
// most frames any packet holds) after that of the packet sent before it.
// When that one is missing (lost), the nearest earlier packet present
// decides, allowing one packet duration per sequence number between them.
std::vector<RtpPacketPlan> planRtpPackets(std::span<const PacketFileRecord> records);

// The records of one planned packet.
inline std::span<const PacketFileRecord> packetFrames(std::span<const PacketFileRecord> records,
                                                      const RtpPacketPlan& packet) {
  return records.subspan(packet.first, packet.end - packet.first);
}

// The size in bytes of the RTP packet that carries `frames`.
std::size_t rtpPacketSize(std::span<const PacketFileRecord> frames);

// The reason a packet is refused when its `size` is more than `limit`
// bytes: "records 3 to 4 (sequence number 2) make 70000 bytes, more than
// the 65507 of a UDP datagram", with `what` the end of it.
std::string packetTooLargeReason(const RtpPacketPlan& packet, std::uint16_t seq, std::size_t size,
                                 std::size_t limit, std::string_view what);

// Stores at `p` the 12-byte RTP header of a packet whose first frame has
// sequence number `seq` and timestamp `ts`, as appendRtpPacket writes it.
inline void storeRtpHeader(std::uint8_t* p, std::uint16_t seq, std::uint32_t ts, bool marker,
                           const RtpSettings& settings) {
  constexpr std::uint8_t kVersion2 = 0x80;
  constexpr std::uint8_t kMarker = 0x80;
  p[0] = kVersion2;
  p[1] = static_cast<std::uint8_t>((marker ? kMarker : 0) | (settings.payloadType & 0x7F));
  storeBe16(p + 2, static_cast<std::uint16_t>(seq + settings.seqStart));
  // Unsigned arithmetic wraps, which is the modulo 2^32 of the RTP clock.
  storeBe32(p + 4, ts * settings.timestampScale + settings.tsStart);
  storeBe32(p + 8, settings.ssrc);
}

// Appends the RTP packet of `frames` (one packet's records, at least one):
// version 2, no padding, extension or CSRC, the marker bit as given, the
// settings' payload type and SSRC, the first record's sequence number plus
// seqStart (modulo 2^16), its timestamp times timestampScale plus tsStart
// (modulo 2^32), then the frames in order.
void appendRtpPacket(std::span<const PacketFileRecord> frames, bool marker,
                     const RtpSettings& settings, std::vector<std::uint8_t>& out);

}  // namespace rtpsim
