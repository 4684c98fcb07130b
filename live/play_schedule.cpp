/*
 * Plans a whole packet file held in memory and builds its datagrams one by one. buildDatagram
 * reads the records, packets and settings that planPlay stored, so it may be called only after
 * planPlay has returned true.
 */
#include "live/play_schedule.h"

#include "base/error_message.h"
#include "export/pcap_writer.h"

namespace rtpsim {

bool planPlay(std::vector<std::uint8_t> bytes, const RtpSettings& rtp, const std::string& path,
              PlaySchedule& schedule, std::string& message) {
  // Nothing of an earlier plan survives, but a failure below leaves the schedule partly filled.
  schedule = PlaySchedule();
  // Moved first: the records point into the schedule's own copy.
  schedule.bytes = std::move(bytes);
  schedule.rtp = rtp;
  std::string fault;
  if (!parsePacketFile(schedule.bytes, schedule.records, fault)) {
    message = malformedPacketFile(path, fault);
    return false;
  }
  schedule.packets = planRtpPackets(schedule.records);
  for (const RtpPacketPlan& packet : schedule.packets) {
    const std::span<const PacketFileRecord> frames = packetFrames(schedule.records, packet);
    const std::size_t size = rtpPacketSize(frames);
    if (size > kMaxPcapRtpPacketSize) {
      message = fileFault("packet too large", displayPath(path, true),
                          packetTooLargeReason(packet, frames.front().rtpSeqNo, size,
                                               kMaxPcapRtpPacketSize, "a UDP datagram"));
      return false;
    }
  }
  return true;
}

void buildDatagram(const PlaySchedule& schedule, std::size_t k, std::vector<std::uint8_t>& out) {
  const RtpPacketPlan& packet = schedule.packets[k];
  // appendRtpPacket adds at the end, so the previous datagram has to go first; clear keeps the
  // capacity for a caller that reuses one buffer.
  out.clear();
  appendRtpPacket(packetFrames(schedule.records, packet), packet.marker, schedule.rtp, out);
}

}  // namespace rtpsim
