#include "export/pcap_writer.h"

#include "base/byte_order.h"

namespace rtpsim {

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr std::uint32_t kLinkTypeEthernet = 1;
// Large enough that no frame built here is ever cut.
constexpr std::uint32_t kSnapLength = 262144;

constexpr std::size_t kEthernetHeaderSize = 14;
constexpr std::size_t kIpv4HeaderSize = 20;
constexpr std::size_t kUdpHeaderSize = 8;
constexpr std::size_t kIpv6HeaderSize = 40;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint8_t kIpProtocolUdp = 17;
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint16_t kDontFragment = 0x4000;

// Locally administered addresses, so that no real vendor's range is used.
constexpr std::uint8_t kSourceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kDestinationMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// The running sum (folded later into one's complement) of 16-bit big-endian words, an
// odd last byte padded with zero.
std::uint64_t addWords(std::uint64_t sum, std::span<const std::uint8_t> bytes) {
  std::size_t k = 0;
  for (; k + 1 < bytes.size(); k += 2) {
    sum += static_cast<std::uint64_t>((bytes[k] << 8) | bytes[k + 1]);
  }
  if (k < bytes.size()) {
    sum += static_cast<std::uint64_t>(bytes[k] << 8);
  }
  return sum;
}

std::uint16_t foldChecksum(std::uint64_t sum) {
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

void appendPcapFileHeader(std::vector<std::uint8_t>& out) {
  appendLe32(out, kPcapMagic);
  appendLe16(out, 2);  // version 2.4
  appendLe16(out, 4);
  appendLe32(out, 0);  // time zone offset
  appendLe32(out, 0);  // timestamp accuracy
  appendLe32(out, kSnapLength);
  appendLe32(out, kLinkTypeEthernet);
}

bool pcapTimeFits(std::uint64_t startMicroseconds, std::uint32_t rcvTime) {
  return (startMicroseconds + std::uint64_t{rcvTime} * 1000) / 1000000 <= 0xFFFFFFFFu;
}

void appendPcapPacket(std::span<const std::uint8_t> rtpPacket, std::uint64_t startMicroseconds,
                      std::uint32_t rcvTime, std::uint16_t ipId, const Endpoint& source,
                      const Endpoint& destination, std::vector<std::uint8_t>& out) {
  const bool ipv6 = source.ipv6;
  const std::size_t addressSize = ipv6 ? 16 : 4;
  const auto udpLength = static_cast<std::uint16_t>(kUdpHeaderSize + rtpPacket.size());
  const std::size_t ipLength = (ipv6 ? kIpv6HeaderSize : kIpv4HeaderSize) + udpLength;
  const auto frameLength = static_cast<std::uint32_t>(kEthernetHeaderSize + ipLength);

  const std::uint64_t time = startMicroseconds + std::uint64_t{rcvTime} * 1000;
  appendLe32(out, static_cast<std::uint32_t>(time / 1000000));
  appendLe32(out, static_cast<std::uint32_t>(time % 1000000));
  appendLe32(out, frameLength);  // captured
  appendLe32(out, frameLength);  // on the wire

  out.insert(out.end(), std::begin(kDestinationMac), std::end(kDestinationMac));
  out.insert(out.end(), std::begin(kSourceMac), std::end(kSourceMac));
  appendBe16(out, ipv6 ? kEtherTypeIpv6 : kEtherTypeIpv4);

  const std::size_t ipStart = out.size();
  if (ipv6) {
    appendBe32(out, 0x60000000);  // version 6, traffic class and flow label 0
    appendBe16(out, udpLength);   // payload length
    out.push_back(kIpProtocolUdp);
    out.push_back(kTimeToLive);  // hop limit
  } else {
    out.push_back(0x45);  // version 4, header of five words
    out.push_back(0);     // no DSCP, no ECN
    appendBe16(out, static_cast<std::uint16_t>(ipLength));
    appendBe16(out, ipId);
    appendBe16(out, kDontFragment);
    out.push_back(kTimeToLive);
    out.push_back(kIpProtocolUdp);
    appendBe16(out, 0);  // checksum, filled in below
  }
  const std::span<const std::uint8_t> sourceAddress(source.address.data(), addressSize);
  const std::span<const std::uint8_t> destinationAddress(destination.address.data(), addressSize);
  out.insert(out.end(), sourceAddress.begin(), sourceAddress.end());
  out.insert(out.end(), destinationAddress.begin(), destinationAddress.end());
  if (!ipv6) {
    const std::span<const std::uint8_t> ipHeader(out.data() + ipStart, kIpv4HeaderSize);
    storeBe16(out.data() + ipStart + 10, foldChecksum(addWords(0, ipHeader)));
  }

  const std::size_t udpStart = out.size();
  appendBe16(out, source.port);
  appendBe16(out, destination.port);
  appendBe16(out, udpLength);
  appendBe16(out, 0);  // checksum, filled in below
  out.insert(out.end(), rtpPacket.begin(), rtpPacket.end());

  // The UDP checksum covers a pseudo-header of both addresses, the protocol
  // and the UDP length (IPv4: RFC 768; IPv6: RFC 8200, 8.1, whose length
  // and next header fields are wider, which changes no sum), then the
  // datagram itself.
  std::uint64_t sum = addWords(0, sourceAddress);
  sum = addWords(sum, destinationAddress);
  sum += kIpProtocolUdp;
  sum += udpLength;
  sum = addWords(sum, std::span<const std::uint8_t>(out.data() + udpStart, udpLength));
  std::uint16_t udpChecksum = foldChecksum(sum);
  // A computed zero is sent as all ones: zero means "no checksum".
  if (udpChecksum == 0) {
    udpChecksum = 0xFFFF;
  }
  storeBe16(out.data() + udpStart + 6, udpChecksum);
}

}  // namespace rtpsim
