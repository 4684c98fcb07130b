#include "live/play_schedule.h"

#include "export/pcap_writer.h"
#include "export/rtp_packet.h"

namespace rtpsim {

bool buildPlaySchedule(std::span<const PacketFileRecord> records, const RtpSettings& settings,
                       PlaySchedule& schedule, std::string& message) {
  schedule = PlaySchedule();
  for (const RtpPacketPlan& packet : planRtpPackets(records)) {
    const std::span<const PacketFileRecord> frames = packetFrames(records, packet);
    const std::size_t size = rtpPacketSize(frames);
    if (size > kMaxPcapRtpPacketSize) {
      message = packetTooLargeReason(packet, frames.front().rtpSeqNo, size, kMaxPcapRtpPacketSize,
                                     "a UDP datagram");
      return false;
    }
    PlayDatagram datagram;
    datagram.rcvTime = packet.rcvTime;
    datagram.offset = schedule.bytes.size();
    appendRtpPacket(frames, packet.marker, settings, schedule.bytes);
    datagram.size = schedule.bytes.size() - datagram.offset;
    schedule.datagrams.push_back(datagram);
  }
  return true;
}

}  // namespace rtpsim
