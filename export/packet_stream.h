// The RTP packets of a packet file as it is read: consecutive records with
// the same sequence number and arrival time whose timestamps are one frame
// period apart are the frames of one packet (endOfPacket in rtp_packet.h
// says the same of records held in memory). Only the packet being read is
// held.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_order.h"
#include "common/types.h"
#include "export/packet_file_reader.h"
#include "output/packet_file_format.h"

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
  for (;;) {
    // The records a block at a time, read where they stand.
    std::span<const std::uint8_t> bytes;
    std::size_t count = 0;
    const PacketFileReader::Next next = reader.next(bytes, count, message);
    if (next == PacketFileReader::Next::failed) {
      return false;
    }
    if (next == PacketFileReader::Next::end) {
      return !open || take(packet, message);
    }
    std::size_t number = reader.records() - count;
    for (const std::uint8_t* p = bytes.data(); p != bytes.data() + bytes.size(); ++number) {
      const std::size_t size = kRtpG192RecordHeadSize + 2 * std::size_t{loadLe16(p + 22)};
      const std::uint32_t rcvTime = loadLe32(p + 4);
      const std::uint16_t seq = loadBe16(p + 10);
      const std::uint32_t ts = loadBe32(p + 12);
      const std::span<const std::uint8_t> words(p + kRtpG192FrameOffset,
                                                size - kRtpG192FrameOffset);
      p += size;
      // After a sequence-number wrap, two packets can share a sequence
      // number and an arrival time; only the timestamps tell them apart.
      if (open && seq == packet.seq && rcvTime == packet.rcvTime && ts == lastTs + kFramePeriod) {
        frame(words);
        packet.payloadSize += words.size();
        packet.end = number + 1;
        lastTs = ts;
        continue;
      }
      if (open && !take(packet, message)) {
        return false;
      }
      open = true;
      packet.first = number;
      packet.end = number + 1;
      packet.rcvTime = rcvTime;
      packet.seq = seq;
      packet.ts = ts;
      packet.payloadSize = words.size();
      frame(words);
      lastTs = ts;
    }
  }
}

}  // namespace rtpsim
