// The fixed numbers of the Ethernet, IP and UDP headers around an RTP
// packet, as rtpsim-export writes them into a capture and rtpsim-profile
// takes them apart again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtpsim {

inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;

// The IP protocol number (IPv4) and next header (IPv6) of UDP.
inline constexpr std::uint8_t kIpProtocolUdp = 17;

// An IPv4 header without options, the IPv6 header, the UDP header.
inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kIpv6HeaderSize = 40;
inline constexpr std::size_t kUdpHeaderSize = 8;

}  // namespace rtpsim
