#include "live/play_schedule.h"

#include "export/pcap_writer.h"
#include "export/rtp_packet.h"

namespace rtpsim {

bool buildPlaySchedule(std::span<const PacketFileRecord> records, const ExportSettings& settings,
                       PlaySchedule& schedule, std::string& message) {
  schedule = PlaySchedule();
  for (std::size_t first = 0; first < records.size();) {
    const std::size_t end = endOfPacket(records, first);
    const std::span<const PacketFileRecord> frames = records.subspan(first, end - first);
    const std::size_t size = rtpPacketSize(frames);
    if (size > kMaxPcapRtpPacketSize) {
      message = "packet of records " + std::to_string(first + 1) + " to " + std::to_string(end) +
                " (sequence number " + std::to_string(frames.front().rtpSeqNo) + ") is " +
                std::to_string(size) + " bytes, more than the " +
                std::to_string(kMaxPcapRtpPacketSize) + " of a UDP datagram";
      return false;
    }
    PlayDatagram datagram;
    datagram.rcvTime = frames.front().rcvTime;
    datagram.offset = schedule.bytes.size();
    appendRtpPacket(frames, settings, schedule.bytes);
    datagram.size = schedule.bytes.size() - datagram.offset;
    schedule.datagrams.push_back(datagram);
    first = end;
  }
  return true;
}

}  // namespace rtpsim
