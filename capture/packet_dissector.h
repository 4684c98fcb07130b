// Taking a captured frame apart down to its UDP datagram: the link layer
// (Ethernet with 802.1Q/802.1ad tags, Linux cooked capture v1 and v2, raw
// IP, BSD loopback), IPv4 or IPv6 (with its extension headers), then UDP.
// Works on the frame's bytes alone; the capture file is read elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace rtpsim {

// An IPv4 or IPv6 address, in network byte order; an IPv4 address uses the
// first four bytes.
struct IpAddress {
  std::uint8_t version = 4;  // 4 or 6
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct UdpEndpoint {
  IpAddress address;
  std::uint16_t port = 0;

  friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
  friend auto operator<=>(const UdpEndpoint&, const UdpEndpoint&) = default;
};

// "192.0.2.1:5004", or "[2001:db8::1]:5004" in the shortest IPv6 form.
std::string formatEndpoint(const UdpEndpoint& endpoint);

struct UdpDatagram {
  UdpEndpoint source;
  UdpEndpoint destination;
  // The UDP payload as far as it was captured (it is shorter than the UDP
  // length says only when the frame was cut by the snapshot length).
  std::span<const std::uint8_t> payload;
};

enum class DissectResult {
  udp,            // `datagram` is set
  fragment,       // an IPv4 or IPv6 fragment, which cannot be read alone
  otherProtocol,  // not IP, or IP but not UDP, or a link type not read here
  damaged,        // a header cut short or inconsistent with the frame
};

// The link types read here, as libpcap names them (pcap_datalink).
bool isSupportedLinkType(int linkType);

// Dissects one frame of link type `linkType`. `cut` says that the capture
// kept less of the frame than was on the wire (the snapshot length), so
// lengths in the headers may run past the bytes present; otherwise they
// must not. Checksums are not verified: captures taken on the sending host
// commonly hold frames whose checksums the network card fills in later.
DissectResult dissectPacket(int linkType, std::span<const std::uint8_t> frame, bool cut,
                            UdpDatagram& datagram);

}  // namespace rtpsim
