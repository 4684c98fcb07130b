// The fixed RTP header (RFC 3550, 5.1), as far as a receiver's statistics
// need it, and the check that tells an RTP packet from other UDP traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace rtpsim {

inline constexpr std::size_t kRtpFixedHeaderSize = 12;

struct RtpHeader {
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequenceNumber = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// Reads the header at the start of a UDP payload. False unless the payload
// can be an RTP packet: version 2, room for the CSRC list, a header
// extension and the padding the header announces, and a second byte that
// is not an RTCP packet type (192 to 223, which RTP avoids when the two
// share a port). When `cut` is set the payload was captured only in part,
// and the 12 fixed bytes are enough.
bool parseRtpHeader(std::span<const std::uint8_t> payload, bool cut, RtpHeader& header);

}  // namespace rtpsim
