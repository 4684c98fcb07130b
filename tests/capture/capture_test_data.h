// Frames built byte by byte for the capture tests: RTP packets and the UDP,
// IP and link-layer headers around them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace rtpsim::test {

using Bytes = std::vector<std::uint8_t>;

inline void putBe16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

inline void putBe32(Bytes& b, std::uint32_t v) {
  putBe16(b, v >> 16);
  putBe16(b, v & 0xFFFF);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// An RTP packet: fixed header, then `payloadSize` bytes of 0xAB.
inline Bytes rtpPacket(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                       std::uint8_t payloadType = 96, bool marker = false,
                       std::size_t payloadSize = 4) {
  Bytes b{0x80, static_cast<std::uint8_t>(payloadType | (marker ? 0x80 : 0))};
  putBe16(b, seq);
  putBe32(b, ts);
  putBe32(b, ssrc);
  b.insert(b.end(), payloadSize, 0xAB);
  return b;
}

inline Bytes udp(std::uint16_t sourcePort, std::uint16_t destinationPort, const Bytes& payload) {
  Bytes b;
  putBe16(b, sourcePort);
  putBe16(b, destinationPort);
  putBe16(b, static_cast<std::uint32_t>(8 + payload.size()));
  putBe16(b, 0);  // no checksum
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// An IPv4 packet from 192.0.2.1 to 192.0.2.2 (or the given addresses);
// `fragment` is the flags and offset word.
inline Bytes ipv4(const Bytes& payload, std::uint8_t protocol = 17, std::uint16_t fragment = 0,
                  std::uint32_t source = 0xC0000201, std::uint32_t destination = 0xC0000202) {
  Bytes b{0x45, 0};
  putBe16(b, static_cast<std::uint32_t>(20 + payload.size()));
  putBe16(b, 0x1234);
  putBe16(b, fragment);
  b.push_back(64);
  b.push_back(protocol);
  putBe16(b, 0);
  putBe32(b, source);
  putBe32(b, destination);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// An IPv6 packet from 2001:db8::1 to 2001:db8::2 whose first header is
// `next`.
inline Bytes ipv6(const Bytes& payload, std::uint8_t next = 17) {
  Bytes b{0x60, 0, 0, 0};
  putBe16(b, static_cast<std::uint32_t>(payload.size()));
  b.push_back(next);
  b.push_back(64);
  for (std::uint8_t last : {std::uint8_t{1}, std::uint8_t{2}}) {
    Bytes address{0x20, 0x01, 0x0d, 0xb8};
    address.resize(15, 0);
    address.push_back(last);
    b.insert(b.end(), address.begin(), address.end());
  }
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// An Ethernet II frame of `etherType`, with 802.1Q tags of the given VLAN
// ids before it.
inline Bytes ethernet(const Bytes& payload, std::uint16_t etherType = 0x0800,
                      std::vector<std::uint16_t> vlans = {}) {
  Bytes b{0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
  for (std::uint16_t id : vlans) {
    putBe16(b, 0x8100);
    putBe16(b, id);
  }
  putBe16(b, etherType);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A Linux cooked capture (v1) header of a received frame of `protocol`.
inline Bytes linuxCooked(const Bytes& payload, std::uint16_t protocol = 0x0800) {
  Bytes b;
  putBe16(b, 0);  // sent to us
  putBe16(b, 1);  // Ethernet addresses
  putBe16(b, 6);
  Bytes address{0x02, 0, 0, 0, 0, 0x01, 0, 0};
  b.insert(b.end(), address.begin(), address.end());
  putBe16(b, protocol);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A Linux cooked capture v2 header of a received frame of `protocol`.
inline Bytes linuxCooked2(const Bytes& payload, std::uint16_t protocol = 0x0800) {
  Bytes b;
  putBe16(b, protocol);
  putBe16(b, 0);
  putBe32(b, 2);  // interface index
  putBe16(b, 1);  // Ethernet addresses
  b.push_back(0);
  b.push_back(6);
  Bytes address{0x02, 0, 0, 0, 0, 0x01, 0, 0};
  b.insert(b.end(), address.begin(), address.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The bytes as text2pcap reads them: an offset, then hex bytes, 16 a line.
inline std::string hexDump(const Bytes& bytes) {
  std::string text;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "%s%06zx ", i == 0 ? "" : "\n", i);
      text += offset;
    }
    text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text + "\n";
}

struct Frame {
  std::int64_t ns;  // capture time, since the epoch
  Bytes bytes;
  std::uint32_t wireLength = 0;  // 0: as captured
};

inline void putLe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// A classic pcap file, little-endian, with microsecond or nanosecond times.
inline Bytes pcapFile(int linkType, const std::vector<Frame>& frames, bool nanoseconds = false) {
  Bytes b;
  putLe32(b, nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
  putLe32(b, 0x00040002);
  putLe32(b, 0);
  putLe32(b, 0);
  putLe32(b, 262144);
  putLe32(b, static_cast<std::uint32_t>(linkType));
  for (const Frame& f : frames) {
    const std::int64_t fraction = nanoseconds ? f.ns % 1000000000 : f.ns % 1000000000 / 1000;
    putLe32(b, static_cast<std::uint32_t>(f.ns / 1000000000));
    putLe32(b, static_cast<std::uint32_t>(fraction));
    putLe32(b, static_cast<std::uint32_t>(f.bytes.size()));
    putLe32(b, f.wireLength != 0 ? f.wireLength : static_cast<std::uint32_t>(f.bytes.size()));
    b.insert(b.end(), f.bytes.begin(), f.bytes.end());
  }
  return b;
}

}  // namespace rtpsim::test
