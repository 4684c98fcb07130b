#include "export/pcap_writer.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/ip_udp.h"

namespace rtpsim {

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr std::uint32_t kLinkTypeEthernet = 1;
// Large enough that no frame built here is ever cut.
constexpr std::uint32_t kSnapLength = 262144;

constexpr std::size_t kRecordHeaderSize = 16;
constexpr std::size_t kEthernetHeaderSize = 14;
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint16_t kDontFragment = 0x4000;

// Locally administered addresses, so that no real vendor's range is used.
constexpr std::uint8_t kSourceMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr std::uint8_t kDestinationMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// The one's complement sum of 16-bit words is the same in either byte order
// but for the order of its two bytes (RFC 1071, 2.B), so it is added up in
// the host's order, 64 bits at a time, and turned round once at the end.
// An odd last byte is padded with zero.
inline std::uint64_t addWords(std::uint64_t sum, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t k = 0;
  // Eight bytes at a time, each carry out of the 64 bits added back in.
  std::uint64_t carries = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + k, 8);
    sum += word;
    carries += sum < word ? 1 : 0;
  }
  if (bytes.size() - k >= 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, p + k, 4);
    sum += word;
    k += 4;
  }
  if (bytes.size() - k >= 2) {
    std::uint16_t word = 0;
    std::memcpy(&word, p + k, 2);
    sum += word;
    k += 2;
  }
  if (k < bytes.size()) {
    const std::uint8_t last[2] = {p[k], 0};
    std::uint16_t word = 0;
    std::memcpy(&word, last, 2);
    sum += word;
  }
  // Folded to 32-bit halves, which leave room for the sums still to come.
  return (sum & 0xFFFFFFFF) + (sum >> 32) + carries;
}

// A 16-bit number as a word of the host's order holds it in big-endian bytes.
std::uint64_t hostWord(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value)};
  std::uint16_t word = 0;
  std::memcpy(&word, bytes, 2);
  return word;
}

// The checksum field's value: the folded sum's one's complement, as a
// big-endian number.
std::uint16_t foldChecksum(std::uint64_t sum) {
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  const auto word = static_cast<std::uint16_t>(~sum);
  std::uint8_t bytes[2];
  std::memcpy(bytes, &word, 2);
  return loadBe16(bytes);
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

std::uint64_t latestPcapRcvTime(std::uint64_t startMicroseconds) {
  // The capture time's seconds must be below 2^32.
  constexpr std::uint64_t kEnd = (std::uint64_t{1} << 32) * 1000000;
  return startMicroseconds >= kEnd ? 0 : (kEnd - 1 - startMicroseconds) / 1000;
}

bool pcapTimeFits(std::uint64_t startMicroseconds, std::uint32_t rcvTime) {
  return startMicroseconds < (std::uint64_t{1} << 32) * 1000000 &&
         rcvTime <= latestPcapRcvTime(startMicroseconds);
}

std::size_t pcapPacketHeadSize(bool ipv6) {
  return kRecordHeaderSize + kEthernetHeaderSize + (ipv6 ? kIpv6HeaderSize : kIpv4HeaderSize) +
         kUdpHeaderSize;
}

void finishPcapPacket(std::span<std::uint8_t> record, std::uint64_t startMicroseconds,
                      std::uint32_t rcvTime, std::uint16_t ipId, const Endpoint& source,
                      const Endpoint& destination) {
  const bool ipv6 = source.ipv6;
  const std::size_t addressSize = ipv6 ? 16 : 4;
  const std::size_t ipHeaderSize = ipv6 ? kIpv6HeaderSize : kIpv4HeaderSize;
  std::uint8_t* p = record.data();
  const std::size_t rtpSize = record.size() - pcapPacketHeadSize(ipv6);
  const auto udpLength = static_cast<std::uint16_t>(kUdpHeaderSize + rtpSize);
  const std::size_t ipLength = ipHeaderSize + udpLength;
  const auto frameLength = static_cast<std::uint32_t>(kEthernetHeaderSize + ipLength);

  const std::uint64_t time = startMicroseconds + std::uint64_t{rcvTime} * 1000;
  storeLe32(p, static_cast<std::uint32_t>(time / 1000000));
  storeLe32(p + 4, static_cast<std::uint32_t>(time % 1000000));
  storeLe32(p + 8, frameLength);   // captured
  storeLe32(p + 12, frameLength);  // on the wire
  p += kRecordHeaderSize;

  std::memcpy(p, kDestinationMac, 6);
  std::memcpy(p + 6, kSourceMac, 6);
  storeBe16(p + 12, ipv6 ? kEtherTypeIpv6 : kEtherTypeIpv4);
  p += kEthernetHeaderSize;

  std::uint8_t* ip = p;
  if (ipv6) {
    storeBe32(ip, 0x60000000);     // version 6, traffic class and flow label 0
    storeBe16(ip + 4, udpLength);  // payload length
    ip[6] = kIpProtocolUdp;
    ip[7] = kTimeToLive;  // hop limit
  } else {
    ip[0] = 0x45;  // version 4, header of five words
    ip[1] = 0;     // no DSCP, no ECN
    storeBe16(ip + 2, static_cast<std::uint16_t>(ipLength));
    storeBe16(ip + 4, ipId);
    storeBe16(ip + 6, kDontFragment);
    ip[8] = kTimeToLive;
    ip[9] = kIpProtocolUdp;
    storeBe16(ip + 10, 0);  // checksum, filled in below
  }
  std::uint8_t* addresses = ip + ipHeaderSize - 2 * addressSize;
  if (ipv6) {
    std::memcpy(addresses, source.address.data(), 16);
    std::memcpy(addresses + 16, destination.address.data(), 16);
  } else {
    std::memcpy(addresses, source.address.data(), 4);
    std::memcpy(addresses + 4, destination.address.data(), 4);
  }
  if (!ipv6) {
    storeBe16(ip + 10, foldChecksum(addWords(0, std::span(ip, kIpv4HeaderSize))));
  }

  std::uint8_t* udp = ip + ipHeaderSize;
  storeBe16(udp, source.port);
  storeBe16(udp + 2, destination.port);
  storeBe16(udp + 4, udpLength);
  storeBe16(udp + 6, 0);  // checksum, filled in below

  // The UDP checksum covers a pseudo-header of both addresses, the protocol
  // and the UDP length (IPv4: RFC 768; IPv6: RFC 8200, 8.1, whose length
  // and next header fields are wider, which changes no sum), then the
  // datagram itself.
  std::uint64_t sum = addWords(0, std::span(addresses, 2 * addressSize));
  sum += hostWord(kIpProtocolUdp);
  sum += hostWord(udpLength);
  sum = addWords(sum, std::span(udp, udpLength));
  std::uint16_t udpChecksum = foldChecksum(sum);
  // A computed zero is sent as all ones: zero means "no checksum".
  if (udpChecksum == 0) {
    udpChecksum = 0xFFFF;
  }
  storeBe16(udp + 6, udpChecksum);
}

void appendPcapPacket(std::span<const std::uint8_t> rtpPacket, std::uint64_t startMicroseconds,
                      std::uint32_t rcvTime, std::uint16_t ipId, const Endpoint& source,
                      const Endpoint& destination, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + pcapPacketHeadSize(source.ipv6));
  out.insert(out.end(), rtpPacket.begin(), rtpPacket.end());
  finishPcapPacket(std::span(out).subspan(at), startMicroseconds, rcvTime, ipId, source,
                   destination);
}

}  // namespace rtpsim
