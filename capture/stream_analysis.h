// The packets of one RTP stream in sending order: sequence numbers and
// timestamps extended across their wraps, later copies set aside, and the
// counts a receiver reports (lost, duplicated, reordered). The stream's
// kept records are reordered in place, so no copy of a long capture is made.
#pragma once

#include <cstdint>
#include <deque>

#include "capture/rtp_streams.h"

namespace rtpsim {

struct StreamAnalysis {
  std::uint64_t received = 0;    // every packet of the stream, duplicates included
  std::uint64_t sent = 0;        // sequence numbers received, each once
  std::uint64_t duplicates = 0;  // later copies of a sequence number already received
  std::uint64_t reordered = 0;   // packets captured after one with a later sequence number
  std::uint64_t lost = 0;        // sequence numbers between the first and last that never came
  std::int64_t firstCaptureTime = 0;
  std::int64_t lastCaptureTime = 0;
};

// Takes the stream's packets (kept, at least one) in capture order (a
// record captured earlier than the one before it, as in a merged capture,
// is moved back to its place in time; records of one time stay in file
// order). Each sequence number is extended from the highest one so far
// (trackSequence), and the first copy of each is the packet that counts.
// Leaves the records in sending order, later copies marked, for
// SentPackets.
StreamAnalysis analyseStream(RtpStream& stream);

struct StreamPacket {
  std::int64_t sequence = 0;   // extended sequence number
  std::int64_t timestamp = 0;  // extended RTP timestamp
  std::int64_t captureTime = 0;
  bool marker = false;
};

// The packets of an analysed stream in sending order, one per sequence
// number received, so strictly increasing in `sequence`; each timestamp is
// extended from the one before it the way sequence numbers are.
struct SentPackets {
  std::deque<RtpPacketRecord>::const_iterator next;
  std::deque<RtpPacketRecord>::const_iterator end;
  std::int64_t timestamp = 0;  // the last one handed out
  bool started = false;
};

inline SentPackets sentPackets(const RtpStream& stream) {
  return SentPackets{stream.packets->begin(), stream.packets->end()};
}

// The next packet; false after the last.
inline bool nextSentPacket(SentPackets& packets, StreamPacket& packet) {
  while (packets.next != packets.end && (packets.next->flags & RtpPacketRecord::kLaterCopy) != 0) {
    ++packets.next;
  }
  if (packets.next == packets.end) {
    return false;
  }
  const RtpPacketRecord& r = *packets.next++;
  packets.timestamp =
      packets.started
          ? packets.timestamp + static_cast<std::int32_t>(
                                    r.timestamp - static_cast<std::uint32_t>(packets.timestamp))
          : std::int64_t{r.timestamp};
  packets.started = true;
  packet = {r.key >> 1, packets.timestamp, r.captureTime,
            (r.flags & RtpPacketRecord::kMarker) != 0};
  return true;
}

}  // namespace rtpsim
