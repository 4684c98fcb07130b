// The speed trick of the stream collector, for its own files alone.
//
// Idiom:
//   - endpoints compared as words: every RTP packet is checked against the
//     flow of the one before it, and the defaulted comparison of two
//     addresses' sixteen bytes is a call of memcmp; loaded as two 64-bit
//     words each, they compare in registers.
#pragma once

#include <cstdint>
#include <cstring>

#include "capture/packet_dissector.h"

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

}  // namespace rtpsim::detail
