/*
 * Feeds hand-built frames to dissectPacket and checks that each gives the expected UDP datagram or
 * the expected reason for having none. A table drives the main test: a row holds a link type, the
 * frame and the result, with flags for IPv6 and for a frame cut short. Most readable frames wrap
 * the same RTP packet, and many damaged ones are such a frame shortened or with a length field
 * changed, so that one fault at a time is tried. Two smaller tests cover the list of supported
 * link types and the text form of endpoints, which the main test also uses to compare addresses.
 */
#include "capture/packet_dissector.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include "tests/capture/capture_test_data.h"

namespace rtpsim {
namespace {

using test::Bytes;

// 12 bytes of header and 4 of payload. The UDP datagram around it is thus 24 bytes and the IPv4
// packet 44, which the length cases below build on. It must stay above kUdp, which is initialised
// from it.
const Bytes kRtp = test::rtpPacket(7, 160, 0x11223344);
const Bytes kUdp = test::udp(5004, 5006, kRtp);

// Puts the four-byte address family before the packet. Family 2 becomes 2, 0, 0, 0 in
// little-endian order and 0, 0, 0, 2 in big-endian: DLT_NULL uses the byte order of the capturing
// host, so both occur, while DLT_LOOP is big-endian.
Bytes loopback(std::uint32_t family, bool bigEndian, const Bytes& packet) {
  Bytes b;
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    b.push_back(static_cast<std::uint8_t>(family >> shift));
  }
  return test::concat({b, packet});
}

Bytes cutTo(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

struct Case {
  const char* name;
  int linkType;
  Bytes frame;
  DissectResult result;
  bool ipv6 = false;
  // Passed to dissectPacket to say that the snapshot length shortened the frame. With it, an IP
  // length beyond the end of the frame is accepted; without it, the same shortfall is damage.
  bool cut = false;
};

// Every link type, carrying IPv4 or IPv6, and what is skipped.
TEST(PacketDissector, ReadsTheUdpDatagramOrSaysWhyNot) {
  const Bytes v4 = test::ipv4(kUdp);
  const Bytes v6 = test::ipv6(kUdp);
  // A hop-by-hop options header (8 bytes) before UDP.
  Bytes hopByHop{17, 0, 1, 4, 0, 0, 0, 0};
  // Next header 0 announces the hop-by-hop options. Their own length byte is 0, which means 8
  // bytes, and their next header 17 leads on to UDP.
  const Bytes v6Options = test::ipv6(test::concat({hopByHop, kUdp}), 0);
  // Next header 44 is the fragment header. Its offset is 0 with the more-fragments bit set, so the
  // complete UDP header is there, and the packet must still count as a fragment.
  const Bytes v6Fragment = test::ipv6(test::concat({Bytes{17, 0, 0, 1, 0, 0, 0, 9}, kUdp}), 44);
  // The rows run from readable frames through fragments and other protocols to damage. The
  // fragment word 0x2000 is the more-fragments bit at offset 0; 0x00B9 is offset 185 in units of 8
  // bytes, or 1480. An Ethernet type field of 40 is too small for a type, so it is an 802.3
  // length. The IPv6 option header with length byte 3 claims (3 + 1) * 8 = 32 bytes where 8 are
  // present.
  const Case cases[] = {
      {"Ethernet IPv4", DLT_EN10MB, test::ethernet(v4), DissectResult::udp},
      {"Ethernet IPv6", DLT_EN10MB, test::ethernet(v6, 0x86DD), DissectResult::udp, true},
      {"Ethernet 802.1Q", DLT_EN10MB, test::ethernet(v4, 0x0800, {100}), DissectResult::udp},
      {"Ethernet two tags", DLT_EN10MB, test::ethernet(v6, 0x86DD, {100, 200}),
       DissectResult::udp, true},
      {"Ethernet padded to 60 bytes", DLT_EN10MB,
       test::concat({test::ethernet(test::ipv4(test::udp(5004, 5006, test::rtpPacket(1, 2, 3, 0, false, 0)))),
                     Bytes(20, 0)}),
       DissectResult::udp},
      {"Linux cooked", DLT_LINUX_SLL, test::linuxCooked(v4), DissectResult::udp},
      {"Linux cooked IPv6", DLT_LINUX_SLL, test::linuxCooked(v6, 0x86DD), DissectResult::udp,
       true},
      {"Linux cooked v2", DLT_LINUX_SLL2, test::linuxCooked2(v4), DissectResult::udp},
      {"Linux cooked v2 IPv6", DLT_LINUX_SLL2, test::linuxCooked2(v6, 0x86DD),
       DissectResult::udp, true},
      {"raw IPv4", DLT_RAW, v4, DissectResult::udp},
      {"raw IPv6", DLT_RAW, v6, DissectResult::udp, true},
      {"IPv4 link type", DLT_IPV4, v4, DissectResult::udp},
      {"IPv6 link type", DLT_IPV6, v6, DissectResult::udp, true},
      {"IPv6 hop-by-hop options", DLT_RAW, v6Options, DissectResult::udp, true},
      {"BSD loopback little-endian", DLT_NULL, loopback(2, false, v4), DissectResult::udp},
      {"BSD loopback big-endian", DLT_NULL, loopback(2, true, v4), DissectResult::udp},
      {"BSD loopback IPv6 (FreeBSD)", DLT_NULL, loopback(28, false, v6), DissectResult::udp,
       true},
      {"BSD loopback IPv6 (macOS)", DLT_NULL, loopback(30, true, v6), DissectResult::udp, true},
      {"OpenBSD loopback", DLT_LOOP, loopback(24, true, v6), DissectResult::udp, true},
      {"cut by the snapshot length", DLT_EN10MB, cutTo(test::ethernet(v4), 14 + 20 + 8 + 12),
       DissectResult::udp, false, true},

      {"IPv4 first fragment", DLT_RAW, test::ipv4(kUdp, 17, 0x2000), DissectResult::fragment},
      {"IPv4 later fragment", DLT_RAW, test::ipv4(kUdp, 17, 0x00B9), DissectResult::fragment},
      {"IPv6 fragment", DLT_RAW, v6Fragment, DissectResult::fragment},

      {"ARP", DLT_EN10MB, test::ethernet(Bytes(28, 0), 0x0806), DissectResult::otherProtocol},
      {"802.3 length field", DLT_EN10MB, test::ethernet(Bytes(40, 0), 40),
       DissectResult::otherProtocol},
      {"TCP", DLT_RAW, test::ipv4(Bytes(20, 0), 6), DissectResult::otherProtocol},
      {"ICMPv6", DLT_RAW, test::ipv6(Bytes(8, 0), 58), DissectResult::otherProtocol},
      {"IP version 5", DLT_RAW, Bytes{0x50, 0, 0, 0}, DissectResult::otherProtocol},
      {"loopback of another family", DLT_NULL, loopback(17, false, v4),
       DissectResult::otherProtocol},
      {"unsupported link type", DLT_IEEE802_11, test::ethernet(v4), DissectResult::otherProtocol},

      {"Ethernet header cut", DLT_EN10MB, Bytes(13, 0), DissectResult::damaged},
      {"VLAN tag cut", DLT_EN10MB, cutTo(test::ethernet(v4, 0x0800, {5}), 16),
       DissectResult::damaged},
      {"IPv4 header cut", DLT_EN10MB, cutTo(test::ethernet(v4), 14 + 19), DissectResult::damaged},
      {"IPv4 longer than the frame", DLT_RAW, cutTo(v4, v4.size() - 1), DissectResult::damaged},
      {"IPv4 header length 4 words", DLT_RAW,
       [&] {
         Bytes b = v4;
         // The low half is the header length in 32-bit words: 4 words are 16 bytes, less than the
         // 20 of the smallest IPv4 header.
         b[0] = 0x44;
         return b;
       }(),
       DissectResult::damaged},
      {"IPv4 total length below the header", DLT_RAW,
       [&] {
         Bytes b = v4;
         b[2] = 0;
         // Total length 19, one less than the 20-byte header it has to include.
         b[3] = 19;
         return b;
       }(),
       DissectResult::damaged},
      {"ethernet type IPv4 holding IPv6", DLT_EN10MB, test::ethernet(v6), DissectResult::damaged},
      {"IPv6 longer than the frame", DLT_RAW, cutTo(v6, v6.size() - 1), DissectResult::damaged},
      {"IPv6 jumbogram", DLT_RAW,
       [&] {
         Bytes b = v6;
         // Bytes 4 and 5 are the payload length; zero is how a jumbogram marks that its length is
         // elsewhere.
         b[4] = 0;
         b[5] = 0;
         return b;
       }(),
       DissectResult::damaged},
      {"IPv6 option header past the end", DLT_RAW,
       test::ipv6(Bytes{17, 3, 0, 0, 0, 0, 0, 0}, 0), DissectResult::damaged},
      {"UDP header cut", DLT_RAW, test::ipv4(Bytes(7, 0)), DissectResult::damaged},
      {"UDP length below 8", DLT_RAW,
       test::ipv4([&] {
         Bytes b = kUdp;
         b[4] = 0;
         // Bytes 4 and 5 are the UDP length, which counts the 8-byte header itself, so 7 is
         // impossible.
         b[5] = 7;
         return b;
       }()),
       DissectResult::damaged},
      {"UDP longer than the IP packet", DLT_RAW,
       test::ipv4([&] {
         Bytes b = kUdp;
         // The length goes from 24 to 25, one byte more than the IP packet holds. Changing the low
         // byte is enough, as 24 + 1 does not carry.
         b[5] = static_cast<std::uint8_t>(b[5] + 1);
         return b;
       }()),
       DissectResult::damaged},
      {"Linux cooked header cut", DLT_LINUX_SLL, Bytes(15, 0), DissectResult::damaged},
      {"Linux cooked v2 header cut", DLT_LINUX_SLL2, Bytes(19, 0), DissectResult::damaged},
      {"loopback header cut", DLT_NULL, Bytes(3, 0), DissectResult::damaged},
      {"empty raw frame", DLT_RAW, Bytes{}, DissectResult::damaged},
  };
  for (const Case& c : cases) {
    UdpDatagram d;
    // Fatal, because the checks below read the datagram, which is only of use when the result is
    // the expected one.
    ASSERT_EQ(dissectPacket(c.linkType, c.frame, c.cut, d), c.result) << c.name;
    if (c.result != DissectResult::udp) {
      continue;
    }
    EXPECT_EQ(formatEndpoint(d.source), c.ipv6 ? "[2001:db8::1]:5004" : "192.0.2.1:5004") << c.name;
    EXPECT_EQ(formatEndpoint(d.destination), c.ipv6 ? "[2001:db8::2]:5006" : "192.0.2.2:5006")
        << c.name;
    // The case is picked by its name, so the word "padded" has to stay in that name and out of the
    // others.
    if (std::string(c.name).find("padded") != std::string::npos) {
      // The RTP packet there is a bare header. The payload must end where the lengths in the
      // headers say, without the 20 zero bytes after it.
      EXPECT_EQ(d.payload.size(), 12u) << c.name;
    } else {
      // The cut frame keeps 14 + 20 + 8 + 12 bytes, so the 12 bytes of RTP header are left of the
      // 16.
      const std::size_t size = c.cut ? 12 : kRtp.size();
      EXPECT_EQ(Bytes(d.payload.begin(), d.payload.end()),
                Bytes(kRtp.begin(), kRtp.begin() + static_cast<std::ptrdiff_t>(size)))
          << c.name;
    }
  }
}

TEST(PacketDissector, NamesTheLinkTypesItReads) {
  // Each of these also has a row in the table above that yields a datagram; a newly supported type
  // belongs in both.
  for (int t : {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_IPV4, DLT_IPV6, DLT_NULL,
                DLT_LOOP}) {
    EXPECT_TRUE(isSupportedLinkType(t)) << t;
  }
  for (int t : {DLT_IEEE802_11, DLT_PPP, DLT_USER0}) {
    EXPECT_FALSE(isSupportedLinkType(t)) << t;
  }
}

TEST(PacketDissector, FormatsEndpoints) {
  // The first member of the address is the IP version; for version 4 the first four bytes hold the
  // address.
  UdpEndpoint v4{{4, {127, 0, 0, 1}}, 5004};
  EXPECT_EQ(formatEndpoint(v4), "127.0.0.1:5004");
  UdpEndpoint v6{{6, {}}, 0};
  v6.address.bytes[15] = 1;
  EXPECT_EQ(formatEndpoint(v6), "[::1]:0");
  // Groups 2001:db8:0:0:1:0:0:10 have two zero runs of equal length. Only the first is shortened
  // to "::", since a second one would make the text ambiguous.
  v6.address.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10};
  v6.port = 65535;
  EXPECT_EQ(formatEndpoint(v6), "[2001:db8::1:0:0:10]:65535");
}

}  // namespace
}  // namespace rtpsim
