#include "capture/packet_dissector.h"

#include <arpa/inet.h>
#include <pcap/dlt.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/ip_udp.h"

namespace rtpsim {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kEtherTypeVlan = 0x8100;     // 802.1Q
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;     // 802.1ad service tag
constexpr std::uint16_t kEtherTypeOldQinQ = 0x9100;  // before 802.1ad
// Below this the field of an Ethernet header is an 802.3 length, not a type.
constexpr std::uint16_t kFirstEtherType = 0x0600;

constexpr std::uint8_t kIpv6HopByHop = 0;
constexpr std::uint8_t kIpv6Routing = 43;
constexpr std::uint8_t kIpv6Fragment = 44;
constexpr std::uint8_t kIpv6DestinationOptions = 60;

// The address family values that BSD systems write into a loopback
// header: AF_INET, and AF_INET6 as NetBSD/OpenBSD, FreeBSD and macOS
// number it.
constexpr std::uint32_t kBsdInet = 2;
constexpr std::uint32_t kBsdInet6Values[] = {24, 28, 30};

// The UDP header of a datagram whose addresses are already set.
DissectResult dissectUdp(Bytes ipPayload, bool cut, UdpDatagram& datagram) {
  if (ipPayload.size() < kUdpHeaderSize) {
    return DissectResult::damaged;
  }
  const std::size_t length = loadBe16(ipPayload.data() + 4);
  if (length < kUdpHeaderSize || (length > ipPayload.size() && !cut)) {
    return DissectResult::damaged;
  }
  datagram.source.port = loadBe16(ipPayload.data());
  datagram.destination.port = loadBe16(ipPayload.data() + 2);
  const std::size_t end = length < ipPayload.size() ? length : ipPayload.size();
  datagram.payload = ipPayload.subspan(kUdpHeaderSize, end - kUdpHeaderSize);
  return DissectResult::udp;
}

// The IPv4 address at `bytes`, written into the datagram in place and as
// two 8-byte words: the flow check reads it back as those words right
// away, and a read must find what it reads stored in one piece, or it
// waits.
void setIpv4Address(IpAddress& address, const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  std::uint64_t first = 0;
  std::memcpy(&first, &value, sizeof value);
  const std::uint64_t second = 0;
  address.version = 4;
  std::memcpy(address.bytes.data(), &first, sizeof first);
  std::memcpy(address.bytes.data() + 8, &second, sizeof second);
}

DissectResult dissectIpv4(Bytes packet, bool cut, UdpDatagram& datagram) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4) {
    return DissectResult::damaged;
  }
  const std::size_t headerLength = std::size_t{packet[0] & 0x0Fu} * 4;
  const std::size_t totalLength = loadBe16(packet.data() + 2);
  if (headerLength < 20 || totalLength < headerLength || headerLength > packet.size() ||
      (totalLength > packet.size() && !cut)) {
    return DissectResult::damaged;
  }
  // More fragments, or an offset: only the whole datagram could be read.
  const std::uint16_t fragment = loadBe16(packet.data() + 6);
  if ((fragment & 0x3FFF) != 0) {
    return DissectResult::fragment;
  }
  if (packet[9] != kIpProtocolUdp) {
    return DissectResult::otherProtocol;
  }
  setIpv4Address(datagram.source.address, packet.data() + 12);
  setIpv4Address(datagram.destination.address, packet.data() + 16);
  // Link layers pad short frames; the IPv4 length says where the datagram ends.
  const std::size_t end = totalLength < packet.size() ? totalLength : packet.size();
  return dissectUdp(packet.subspan(headerLength, end - headerLength), cut, datagram);
}

DissectResult dissectIpv6(Bytes packet, bool cut, UdpDatagram& datagram) {
  if (packet.size() < kIpv6HeaderSize || (packet[0] >> 4) != 6) {
    return DissectResult::damaged;
  }
  const std::size_t payloadLength = loadBe16(packet.data() + 4);
  // A payload length of 0 announces a jumbogram, which UDP over a capture
  // link does not carry.
  if (payloadLength == 0 || (kIpv6HeaderSize + payloadLength > packet.size() && !cut)) {
    return DissectResult::damaged;
  }
  datagram.source.address.version = 6;
  datagram.destination.address.version = 6;
  std::copy(packet.begin() + 8, packet.begin() + 24, datagram.source.address.bytes.begin());
  std::copy(packet.begin() + 24, packet.begin() + 40, datagram.destination.address.bytes.begin());
  const std::size_t end = kIpv6HeaderSize + payloadLength < packet.size()
                              ? kIpv6HeaderSize + payloadLength
                              : packet.size();
  Bytes rest = packet.subspan(kIpv6HeaderSize, end - kIpv6HeaderSize);
  std::uint8_t next = packet[6];
  // Extension headers before the upper layer: each starts with the next
  // header's number and its own length in 8-byte units beyond the first 8.
  while (next == kIpv6HopByHop || next == kIpv6Routing || next == kIpv6DestinationOptions) {
    if (rest.size() < 8) {
      return DissectResult::damaged;
    }
    const std::size_t length = (std::size_t{rest[1]} + 1) * 8;
    if (length > rest.size()) {
      return DissectResult::damaged;
    }
    next = rest[0];
    rest = rest.subspan(length);
  }
  if (next == kIpv6Fragment) {
    return DissectResult::fragment;
  }
  if (next != kIpProtocolUdp) {
    return DissectResult::otherProtocol;
  }
  return dissectUdp(rest, cut, datagram);
}

DissectResult dissectIp(Bytes packet, bool cut, UdpDatagram& datagram) {
  if (packet.empty()) {
    return DissectResult::damaged;
  }
  switch (packet[0] >> 4) {
    case 4:
      return dissectIpv4(packet, cut, datagram);
    case 6:
      return dissectIpv6(packet, cut, datagram);
    default:
      return DissectResult::otherProtocol;
  }
}

// The packet that an Ethernet type announces, after any VLAN tags (each a
// control word and the next type) at the start of `payload`.
DissectResult dissectEtherType(std::uint16_t type, Bytes payload, bool cut, UdpDatagram& datagram) {
  while (type == kEtherTypeVlan || type == kEtherTypeQinQ || type == kEtherTypeOldQinQ) {
    if (payload.size() < 4) {
      return DissectResult::damaged;
    }
    type = loadBe16(payload.data() + 2);
    payload = payload.subspan(4);
  }
  if (type == kEtherTypeIpv4) {
    return dissectIpv4(payload, cut, datagram);
  }
  if (type == kEtherTypeIpv6) {
    return dissectIpv6(payload, cut, datagram);
  }
  return DissectResult::otherProtocol;
}

DissectResult dissectEthernet(Bytes frame, bool cut, UdpDatagram& datagram) {
  if (frame.size() < 14) {
    return DissectResult::damaged;
  }
  if (loadBe16(frame.data() + 12) < kFirstEtherType) {
    return DissectResult::otherProtocol;  // 802.3 with a length field
  }
  return dissectEtherType(loadBe16(frame.data() + 12), frame.subspan(14), cut, datagram);
}

DissectResult dissectBsdLoopback(Bytes frame, bool networkOrder, bool cut, UdpDatagram& datagram) {
  if (frame.size() < 4) {
    return DissectResult::damaged;
  }
  // The family is written in the capturing host's byte order, which the
  // file does not record (DLT_LOOP fixes it to network order); the family
  // is a small number, so the order in which it reads as one is taken.
  std::uint32_t value = networkOrder ? loadBe32(frame.data()) : loadLe32(frame.data());
  if (!networkOrder && (value & 0xFFFF0000u) != 0) {
    value = loadBe32(frame.data());
  }
  const Bytes packet = frame.subspan(4);
  if (value == kBsdInet) {
    return dissectIpv4(packet, cut, datagram);
  }
  for (std::uint32_t inet6 : kBsdInet6Values) {
    if (value == inet6) {
      return dissectIpv6(packet, cut, datagram);
    }
  }
  return DissectResult::otherProtocol;
}

}  // namespace

std::string formatEndpoint(const UdpEndpoint& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  const bool v6 = endpoint.address.version == 6;
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, endpoint.address.bytes.data(), text, sizeof text);
  const std::string port = std::to_string(endpoint.port);
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" +
  // std::string&&.
  std::string shown = v6 ? "[" : "";
  shown += text;
  return shown + (v6 ? "]:" : ":") + port;
}

bool isSupportedLinkType(int linkType) {
  switch (linkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
    case DLT_NULL:
    case DLT_LOOP:
      return true;
    default:
      return false;
  }
}

DissectResult dissectPacket(int linkType, std::span<const std::uint8_t> frame, bool cut,
                            UdpDatagram& datagram) {
  switch (linkType) {
    case DLT_EN10MB:
      return dissectEthernet(frame, cut, datagram);
    case DLT_LINUX_SLL:
      // Packet type, link-layer address type, address length, 8 address
      // bytes, then the protocol as an Ethernet type.
      if (frame.size() < 16) {
        return DissectResult::damaged;
      }
      return dissectEtherType(loadBe16(frame.data() + 14), frame.subspan(16), cut, datagram);
    case DLT_LINUX_SLL2:
      // The protocol comes first, then reserved bytes, the interface index,
      // the address type, packet type, address length and 8 address bytes.
      if (frame.size() < 20) {
        return DissectResult::damaged;
      }
      return dissectEtherType(loadBe16(frame.data()), frame.subspan(20), cut, datagram);
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      return dissectIp(frame, cut, datagram);
    case DLT_NULL:
      return dissectBsdLoopback(frame, false, cut, datagram);
    case DLT_LOOP:
      return dissectBsdLoopback(frame, true, cut, datagram);
    default:
      return DissectResult::otherProtocol;
  }
}

}  // namespace rtpsim
