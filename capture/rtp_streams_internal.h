// The speed trick of the stream collector, for its own files alone.
//
// Idiom:
//   - endpoints compared as words: every RTP packet is checked against the
//     flow of the one before it, and the defaulted comparison of two
//     addresses' sixteen bytes is a call of memcmp; loaded as two 64-bit
//     words each, they compare in registers;
//   - records copied field by field: a record is put together field by
//     field just before it is kept, and a copy of it whole would read it
//     back in wider pieces than were stored, waiting on the stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>

#include "capture/rtp_streams.h"

namespace rtpsim::detail {

inline bool sameEndpoint(const UdpEndpoint& a, const UdpEndpoint& b) {
  static_assert(sizeof a.address.bytes == 16);
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a.address.bytes.data(), sizeof x);
  std::memcpy(y, b.address.bytes.data(), sizeof y);
  return a.port == b.port && a.address.version == b.address.version &&
         ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

inline void keepRecord(std::deque<RtpPacketRecord>& records, const RtpPacketRecord& record) {
  RtpPacketRecord& kept = records.emplace_back();
  kept.captureTime = record.captureTime;
  kept.timestamp = record.timestamp;
  kept.sequenceNumber = record.sequenceNumber;
  kept.payloadType = record.payloadType;
  kept.flags = record.flags;
  kept.key = record.key;
}

}  // namespace rtpsim::detail
