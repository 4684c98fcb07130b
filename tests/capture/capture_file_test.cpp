// Captures read through libpcap from memory: the streams found in them,
// the frames skipped, and the files refused.
#include "capture/capture_file.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <cstdio>

#include "capture/stream_list.h"
#include "tests/capture/capture_test_data.h"

namespace rtpsim {
namespace {

using test::Bytes;
using test::Frame;
using test::pcapFile;

bool readFromMemory(const Bytes& file, CaptureContents& contents, std::string& reason,
                    const PacketsKept& kept = {}) {
  // fmemopen reads from the buffer it is given; an empty one still needs a
  // valid address.
  Bytes copy = file;
  copy.push_back(0);
  std::FILE* f = ::fmemopen(copy.data(), file.size(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "fmemopen failed";
    return false;
  }
  return readCapture(f, "-", kept, contents, reason);
}

Bytes ethernetRtp(std::uint16_t srcPort, std::uint16_t dstPort, std::uint16_t seq,
                  std::uint32_t ssrc) {
  return test::ethernet(
      test::ipv4(test::udp(srcPort, dstPort, test::rtpPacket(seq, seq * 160u, ssrc, 0))));
}

constexpr std::int64_t kT0 = 1766400000LL * 1000000000;

TEST(CaptureFile, GroupsRtpByFlowAndSsrcAndCountsTheRest) {
  const std::vector<Frame> frames = {
      {kT0, test::ethernet(Bytes(28, 0), 0x0806)},  // ARP, before any RTP
      {kT0 + 10000000, ethernetRtp(5004, 5006, 1, 0xAAAA)},
      {kT0 + 20000000, ethernetRtp(5008, 5010, 7, 0xBBBB)},
      {kT0 + 30000000, ethernetRtp(5004, 5006, 2, 0xAAAA)},
      {kT0 + 40000000, ethernetRtp(5004, 5006, 9, 0xCCCC)},  // one packet: not a stream
      {kT0 + 50000000, test::ethernet(test::ipv4(test::udp(53, 5353, Bytes(20, 0))))},
      {kT0 + 60000000, test::ethernet(test::ipv4(Bytes(30, 0), 17, 0x2000))},
      {kT0 + 70000000, test::ethernet(Bytes(20, 0))},  // IPv4 cut short
      {kT0 + 80000000, ethernetRtp(5008, 5010, 8, 0xBBBB)},
      {kT0 + 90000000, ethernetRtp(5004, 5006, 4, 0xAAAA)},
      // The snapshot length kept only the RTP header of this one.
      {kT0 + 95000000, [] {
         Bytes b = ethernetRtp(5004, 5006, 5, 0xAAAA);
         b.resize(14 + 20 + 8 + 12);
         return b;
       }(), 14 + 20 + 8 + 16},
  };
  CaptureContents contents;
  std::string reason;
  ASSERT_TRUE(readFromMemory(pcapFile(DLT_EN10MB, frames), contents, reason)) << reason;
  EXPECT_EQ(contents.counts.frames, 11u);
  EXPECT_EQ(contents.counts.fragments, 1u);
  EXPECT_EQ(contents.counts.damaged, 1u);
  EXPECT_EQ(contents.counts.otherProtocols, 3u);  // ARP, the UDP datagram, the lone packet
  EXPECT_EQ(contents.firstCaptureTime, kT0);
  ASSERT_EQ(contents.streams.size(), 2u);
  EXPECT_EQ(contents.streams[0].ssrc, 0xAAAAu);
  EXPECT_EQ(contents.streams[0].packets->size(), 4u);
  EXPECT_EQ((*contents.streams[0].packets)[1].captureTime, kT0 + 30000000);
  EXPECT_EQ(contents.streams[1].ssrc, 0xBBBBu);
  // Read for a list, the streams keep counters alone.
  PacketsKept none;
  none.any = false;
  CaptureContents counted;
  ASSERT_TRUE(readFromMemory(pcapFile(DLT_EN10MB, frames), counted, reason, none)) << reason;
  EXPECT_FALSE(counted.streams[0].packets);
  EXPECT_EQ(
      formatStreamList(counted),
      "source          destination     SSRC        payload  packets  lost  first     last\n"
      "192.0.2.1:5004  192.0.2.2:5006  0x0000AAAA  0        4        1     0.010000  0.095000\n"
      "192.0.2.1:5008  192.0.2.2:5010  0x0000BBBB  0        2        0     0.020000  0.080000\n");
}

TEST(CaptureFile, KeepsNanosecondTimes) {
  const std::vector<Frame> frames = {
      {kT0 + 123456789, test::ipv6(test::udp(1, 2, test::rtpPacket(1, 0, 5)))},
      {kT0 + 223456789, test::ipv6(test::udp(1, 2, test::rtpPacket(2, 160, 5)))},
  };
  for (bool nanoseconds : {false, true}) {
    CaptureContents contents;
    std::string reason;
    ASSERT_TRUE(readFromMemory(pcapFile(DLT_RAW, frames, nanoseconds), contents, reason)) << reason;
    ASSERT_EQ(contents.streams.size(), 1u);
    EXPECT_EQ((*contents.streams[0].packets)[0].captureTime,
              nanoseconds ? kT0 + 123456789 : kT0 + 123456000);
  }
}

// pcapng keeps 64-bit times; one past what nanoseconds since the epoch
// hold is a damaged frame, the others read on.
TEST(CaptureFile, CountsATimeOutOfRangeAsDamaged) {
  Bytes b;
  auto block = [&b](std::uint32_t type, const Bytes& body) {
    const auto length = static_cast<std::uint32_t>(12 + (body.size() + 3) / 4 * 4);
    test::putLe32(b, type);
    test::putLe32(b, length);
    b.insert(b.end(), body.begin(), body.end());
    b.resize(b.size() + (4 - body.size() % 4) % 4, 0);
    test::putLe32(b, length);
  };
  Bytes header;
  test::putLe32(header, 0x1A2B3C4D);  // byte-order magic
  test::putLe32(header, 1);           // version 1.0
  test::putLe32(header, 0xFFFFFFFF);  // section length unknown
  test::putLe32(header, 0xFFFFFFFF);
  block(0x0A0D0D0A, header);
  Bytes interface { 1, 0, 0, 0 };  // Ethernet, reserved
  test::putLe32(interface, 0);     // no snapshot length
  block(1, interface);
  auto packet = [&block](std::uint64_t microseconds, const Bytes& frame) {
    Bytes body;
    test::putLe32(body, 0);
    test::putLe32(body, static_cast<std::uint32_t>(microseconds >> 32));
    test::putLe32(body, static_cast<std::uint32_t>(microseconds));
    test::putLe32(body, static_cast<std::uint32_t>(frame.size()));
    test::putLe32(body, static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    block(6, body);
  };
  packet(1766400000000000u, ethernetRtp(1, 2, 1, 3));
  packet(0xFFFFFFFF00000000u, ethernetRtp(1, 2, 2, 3));
  packet(1766400000020000u, ethernetRtp(1, 2, 3, 3));
  CaptureContents contents;
  std::string reason;
  ASSERT_TRUE(readFromMemory(b, contents, reason)) << reason;
  EXPECT_EQ(contents.counts.frames, 3u);
  EXPECT_EQ(contents.counts.damaged, 1u);
  ASSERT_EQ(contents.streams.size(), 1u);
  EXPECT_EQ(contents.streams[0].packets->size(), 2u);
  EXPECT_EQ((*contents.streams[0].packets)[1].captureTime, kT0 + 20000000);
}

TEST(CaptureFile, RefusesDamagedFiles) {
  const Bytes good =
      pcapFile(DLT_EN10MB, {{kT0, ethernetRtp(1, 2, 1, 3)}, {kT0, ethernetRtp(1, 2, 2, 3)}});
  struct Case {
    const char* name;
    Bytes file;
    std::string reason;
  };
  Bytes badMagic = good;
  badMagic[0] = 0x00;
  const Case cases[] = {
      {"empty", {}, "truncated dump file; tried to read 4 file header bytes, only got 0"},
      {"not a capture", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       "unknown file format"},
      {"bad magic", badMagic, "unknown file format"},
      {"file header cut", Bytes(good.begin(), good.begin() + 20),
       "truncated dump file; tried to read 24 file header bytes, only got 16"},
      {"record header cut",
       Bytes(good.begin(),
             good.end() - static_cast<std::ptrdiff_t>(ethernetRtp(1, 2, 2, 3).size()) - 4),
       "truncated dump file; tried to read 16 header bytes, only got 12"},
      {"frame cut", Bytes(good.begin(), good.end() - 3),
       "truncated dump file; tried to read 58 captured bytes, only got 55"},
      {"link type not read", pcapFile(DLT_IEEE802_11, {{kT0, Bytes(30, 0)}}),
       "link type 105 (IEEE802_11) is not read (Ethernet, Linux cooked capture, raw IP and BSD "
       "loopback are)"},
  };
  for (const Case& c : cases) {
    CaptureContents contents;
    std::string reason;
    EXPECT_FALSE(readFromMemory(c.file, contents, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
