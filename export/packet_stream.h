// The RTP packets of a packet file as it is read: consecutive records with
// the same sequence number and arrival time whose timestamps are one frame
// period apart are the frames of one packet (endOfPacket in rtp_packet.h
// says the same of records held in memory). Only the packet being read is
// held.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"
#include "export/packet_file_reader.h"

namespace rtpsim {

// One packet: the records [first, end) of the file, their arrival time, the
// first one's sequence number and timestamp, and the size of its frames in
// their G.192 layout, back to back (the RTP payload).
struct StreamedPacket {
  std::size_t first = 0;
  std::size_t end = 0;
  std::uint32_t rcvTime = 0;
  std::uint16_t seq = 0;
  std::uint32_t ts = 0;
  std::size_t payloadSize = 0;
};

// Reads `reader` to its end, handing each record's frame (std::span of its
// bytes) to `frame` as it comes and each packet in file order to
// `take(packet, message)` once its last frame is in, before the first frame
// of the next; `take` returns false to stop, with its reason in `message`.
// Returns false when the reader fails (its message) or `take` stops.
template <class Frame, class Take>
bool readPackets(PacketFileReader& reader, Frame&& frame, Take&& take, std::string& message) {
  StreamedPacket packet;
  std::uint32_t lastTs = 0;  // of the packet's latest frame
  bool open = false;
  PacketFileRecord record;
  for (;;) {
    const PacketFileReader::Next next = reader.next(record, message);
    if (next == PacketFileReader::Next::failed) {
      return false;
    }
    const bool ended = next == PacketFileReader::Next::end;
    // After a sequence-number wrap, two packets can share a sequence number
    // and an arrival time; only the timestamps tell them apart.
    if (!ended && open && record.rtpSeqNo == packet.seq && record.rcvTime == packet.rcvTime &&
        record.rtpTs == lastTs + kFramePeriod) {
      frame(record.frame);
      packet.payloadSize += record.frame.size();
      packet.end = reader.records();
      lastTs = record.rtpTs;
      continue;
    }
    if (open && !take(packet, message)) {
      return false;
    }
    if (ended) {
      return true;
    }
    open = true;
    packet.first = reader.records() - 1;
    packet.end = reader.records();
    packet.rcvTime = record.rcvTime;
    packet.seq = record.rtpSeqNo;
    packet.ts = record.rtpTs;
    packet.payloadSize = record.frame.size();
    frame(record.frame);
    lastTs = record.rtpTs;
  }
}

}  // namespace rtpsim
