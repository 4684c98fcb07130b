// The packets of one RTP stream in sending order: sequence numbers and
// timestamps extended across their wraps, duplicates set aside, and the
// counts a receiver reports (lost, duplicated, reordered).
#pragma once

#include <cstdint>
#include <vector>

#include "capture/rtp_streams.h"

namespace rtpsim {

struct StreamPacket {
  std::int64_t sequence = 0;   // extended sequence number
  std::int64_t timestamp = 0;  // extended RTP timestamp
  std::int64_t captureTime = 0;
  bool marker = false;
};

struct StreamAnalysis {
  // One per sequence number received (its first copy in capture order), in
  // sequence order, so strictly increasing in `sequence`.
  std::vector<StreamPacket> packets;
  std::uint64_t received = 0;    // every packet of the stream, duplicates included
  std::uint64_t duplicates = 0;  // later copies of a sequence number already received
  std::uint64_t reordered = 0;   // packets captured after one with a later sequence number
  std::uint64_t lost = 0;        // sequence numbers between the first and last that never came
  std::int64_t firstCaptureTime = 0;
  std::int64_t lastCaptureTime = 0;
};

// The stream's packets are taken in capture order (its records' order; a
// record captured earlier than the one before it, as in a merged capture,
// is moved back to its place in time). Each sequence number is extended
// from the highest one so far, taking the nearer of the values with its low
// 16 bits (reordering of up to 32767 packets); each timestamp, in sequence
// order, from the previous one the same way. The stream has at least one
// packet.
StreamAnalysis analyseStream(const RtpStream& stream);

}  // namespace rtpsim
