/*
 * Builds the session description from the destination, payload type and timestamp scale; one
 * address string serves both the o= and the c= line.
 */
#include "live/sdp.h"

namespace rtpsim {

std::uint64_t rtpClockRate(std::uint32_t timestampScale) {
  // Widened before multiplying, as a scale above 4294967 would overflow 32 bits; a scale of 8
  // gives 8000.
  return std::uint64_t{1000} * timestampScale;
}

std::string sdpText(const SocketAddress& destination, std::uint8_t payloadType,
                    std::uint32_t timestampScale) {
  const std::string address =
      std::string(addressFamily(destination) == AF_INET6 ? "IN IP6 " : "IN IP4 ") +
      formatHost(destination);
  const std::string type = std::to_string(payloadType);
  std::string text = "v=0\r\n";
  text += "o=- 0 0 " + address + "\r\n";
  text += "s=rtpsim-play\r\n";
  text += "c=" + address + "\r\n";
  text += "t=0 0\r\n";
  text += "m=audio " + std::to_string(addressPort(destination)) + " RTP/AVP " + type + "\r\n";
  text += "a=rtpmap:" + type + " " + kSdpEncodingName + "/" +
          std::to_string(rtpClockRate(timestampScale)) + "\r\n";
  return text;
}

}  // namespace rtpsim
