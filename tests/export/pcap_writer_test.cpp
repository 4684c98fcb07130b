#include "export/pcap_writer.h"

#include <gtest/gtest.h>

#include "tests/export/export_test_data.h"

namespace rtpsim {
namespace {

std::vector<std::uint8_t> fromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k + 1 < text.size(); k += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(k, 2), nullptr, 16)));
  }
  return bytes;
}

const Endpoint kLoopbackSource{false, {127, 0, 0, 1}, 5004};
const Endpoint kLoopbackDestination{false, {127, 0, 0, 1}, 5006};

TEST(PcapWriter, FileHeaderIsClassicLittleEndianEthernet) {
  std::vector<std::uint8_t> out;
  appendPcapFileHeader(out);
  EXPECT_EQ(test::hex(out),
            "d4c3b2a1"    // magic, microseconds
            "02000400"    // version 2.4
            "00000000"    // time zone
            "00000000"    // accuracy
            "00000400"    // snap length 262144
            "01000000");  // Ethernet
}

// Expected records worked out by hand, checksums included: record header,
// Ethernet (02:00:00:00:00:02 <- 02:00:00:00:00:01, IPv4), IPv4 (DF, TTL 64,
// UDP), UDP, then the RTP packet as given.
TEST(PcapWriter, RecordIsOneWholeEthernetIpv4UdpFrame) {
  struct Case {
    const char* name;
    std::string rtpPacket;
    std::uint32_t rcvTime;
    std::uint16_t ipId;
    Endpoint source, destination;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"typical",
       "8060000500000064123456"
       "78216b02007f008100",
       1234,
       7,
       {false, {192, 0, 2, 1}, 5004},
       {false, {198, 51, 100, 2}, 5006},
       "01000000"
       "10920300"
       "3e000000"
       "3e000000"
       "020000000002"
       "020000000001"
       "0800"
       "45000030"
       "00074000"
       "40114e7f"
       "c0000201"
       "c6336402"
       "138c138e"
       "001cdf82"
       "8060000500000064123456"
       "78216b02007f008100"},
      {"odd length, last millisecond of 32 bits",
       "8060000500000064123456"
       "78216b02007f008100ab",
       4294967295u,
       65535,
       {false, {10, 0, 0, 1}, 1},
       {false, {10, 0, 0, 2}, 65535},
       "37894100"
       "58800400"
       "3f000000"
       "3f000000"
       "020000000002"
       "020000000001"
       "0800"
       "45000031"
       "ffff4000"
       "401126ba"
       "0a000001"
       "0a000002"
       "0001ffff"
       "001d33ce"
       "8060000500000064123456"
       "78216b02007f008100ab"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out = {0xEE};  // appended after what is there
    appendPcapPacket(fromHex(c.rtpPacket), 0, c.rcvTime, c.ipId, c.source, c.destination, out);
    EXPECT_EQ(test::hex(out), "ee" + c.record) << c.name;
  }
}

// The same over IPv6, worked out by hand: the IPv6 header (version 6,
// payload length, next header UDP, hop limit 64, both addresses), and a
// UDP checksum over the IPv6 pseudo-header.
TEST(PcapWriter, Ipv6RecordIsOneWholeEthernetIpv6UdpFrame) {
  const Endpoint source{true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5004};
  const Endpoint destination{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5006};
  std::vector<std::uint8_t> out;
  appendPcapPacket(fromHex("8060000500000064123456"
                           "78216b02007f008100"),
                   0, 1234, 7, source, destination, out);
  EXPECT_EQ(test::hex(out),
            "01000000"
            "10920300"
            "52000000"
            "52000000"
            "020000000002"
            "020000000001"
            "86dd"
            "60000000"
            "001c1140"
            "20010db8000000000000000000000001"
            "00000000000000000000000000000001"
            "138c138e"
            "001c9dff"
            "8060000500000064123456"
            "78216b02007f008100");
}

// Zero in the UDP checksum field means "not computed", so a sum that comes
// out as zero must be sent as its other form, all ones.
TEST(PcapWriter, ComputedZeroUdpChecksumIsSentAsAllOnes) {
  std::vector<std::uint8_t> rtp = fromHex(
      "806000000000000000000000"
      "5a45");
  std::vector<std::uint8_t> out;
  appendPcapPacket(rtp, 0, 0, 0, kLoopbackSource, kLoopbackDestination, out);
  ASSERT_EQ(out.size(), 16u + 14 + 20 + 8 + rtp.size());
  EXPECT_EQ(test::hex(std::span(out).subspan(16 + 14 + 20, 8)), "138c138e0016ffff");
}

// The capture time is the start time plus the arrival time, in seconds and
// microseconds; beyond 32-bit seconds it does not fit.
TEST(PcapWriter, CaptureTimeCountsFromTheStartTime) {
  const std::vector<std::uint8_t> rtp = fromHex("806000000000000000000000");
  std::vector<std::uint8_t> out;
  appendPcapPacket(rtp, 1700000000'999000ull, 1001, 0, kLoopbackSource, kLoopbackDestination, out);
  // 1700000002 s and 0 us, little-endian.
  EXPECT_EQ(test::hex(std::span(out).subspan(0, 8)), "02f1536500000000");
  EXPECT_TRUE(pcapTimeFits(4294967295'000000ull, 999));
  EXPECT_FALSE(pcapTimeFits(4294967295'000000ull, 1000));
  EXPECT_TRUE(pcapTimeFits(0, 4294967295u));
}

}  // namespace
}  // namespace rtpsim
