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
       {0xC0000201, 5004},
       {0xC6336402, 5006},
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
       {0x0A000001, 1},
       {0x0A000002, 65535},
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
    ExportSettings settings;
    settings.source = c.source;
    settings.destination = c.destination;
    std::vector<std::uint8_t> out = {0xEE};  // appended after what is there
    appendPcapPacket(fromHex(c.rtpPacket), 0, c.rcvTime, c.ipId, settings, out);
    EXPECT_EQ(test::hex(out), "ee" + c.record) << c.name;
  }
}

// Zero in the UDP checksum field means "not computed", so a sum that comes
// out as zero must be sent as its other form, all ones.
TEST(PcapWriter, ComputedZeroUdpChecksumIsSentAsAllOnes) {
  std::vector<std::uint8_t> rtp = fromHex(
      "806000000000000000000000"
      "5a45");
  ExportSettings settings;  // 127.0.0.1:5004 to 127.0.0.1:5006
  std::vector<std::uint8_t> out;
  appendPcapPacket(rtp, 0, 0, 0, settings, out);
  ASSERT_EQ(out.size(), 16u + 14 + 20 + 8 + rtp.size());
  EXPECT_EQ(test::hex(std::span(out).subspan(16 + 14 + 20, 8)), "138c138e0016ffff");
}

// The capture time is the start time plus the arrival time, in seconds and
// microseconds; beyond 32-bit seconds it does not fit.
TEST(PcapWriter, CaptureTimeCountsFromTheStartTime) {
  const std::vector<std::uint8_t> rtp = fromHex("806000000000000000000000");
  ExportSettings settings;
  std::vector<std::uint8_t> out;
  appendPcapPacket(rtp, 1700000000'999000ull, 1001, 0, settings, out);
  // 1700000002 s and 0 us, little-endian.
  EXPECT_EQ(test::hex(std::span(out).subspan(0, 8)), "02f1536500000000");
  EXPECT_TRUE(pcapTimeFits(4294967295'000000ull, 999));
  EXPECT_FALSE(pcapTimeFits(4294967295'000000ull, 1000));
  EXPECT_TRUE(pcapTimeFits(0, 4294967295u));
}

}  // namespace
}  // namespace rtpsim
