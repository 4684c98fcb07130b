// The session description of the stream rtpsim-play sends, for receivers
// that need to be told the payload type and the RTP clock rate.
#pragma once

#include <cstdint>
#include <string>

#include "live/socket_address.h"

namespace rtpsim {

// The RTP clock rate in Hz: timestamps count 20 per 20 ms frame (1 kHz),
// times the timestamp scale.
std::uint64_t rtpClockRate(std::uint32_t timestampScale);

// The encoding name in the description: the payload is G.192 frames, which
// have no registered name.
inline constexpr char kSdpEncodingName[] = "X-G192";

// The description, lines ended by CR LF:
//
//   v=0
//   o=- 0 0 IN IP4 127.0.0.1
//   s=rtpsim-play
//   c=IN IP4 127.0.0.1
//   t=0 0
//   m=audio 5006 RTP/AVP 96
//   a=rtpmap:96 X-G192/1000
//
// for a stream to `destination` (IP6 for an IPv6 address).
std::string sdpText(const SocketAddress& destination, std::uint8_t payloadType,
                    std::uint32_t timestampScale);

}  // namespace rtpsim
