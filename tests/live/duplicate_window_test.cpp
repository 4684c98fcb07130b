/*
 * Feeds a list of timed arrivals through one duplicate window and checks which count as copies and
 * what time each is traced at, then checks how RTCP is told from RTP by its first bytes. The
 * arrivals share the window's state, so each row's expectation depends on the rows before it.
 */
#include "live/duplicate_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

// An RTP packet: version 2, payload type 96, the sequence number, the
// timestamp and the SSRC, and a byte of payload.
std::vector<std::uint8_t> rtp(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc) {
  std::vector<std::uint8_t> bytes = {0x80, 96};
  // Network byte order, high byte first: sequence number 7 becomes 0x00, 0x07.
  for (int shift = 8; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(seq >> shift));
  }
  for (const std::uint32_t word : {ts, ssrc}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  bytes.push_back(0xAA);
  return bytes;
}

TEST(DuplicateWindow, ARepeatOfTheLatestWithItsSequenceNumberTakesItsFirstTime) {
  struct Arrival {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t ms;
    std::uint64_t first;  // the time traced
    bool repeats;
  };
  // Bytes 2 and 3 hold 7, where RTP has its sequence number, but an RTCP repeat keeps its own
  // time.
  const std::vector<std::uint8_t> rr = {0x81, 201, 0x00, 0x07, 1, 2, 3, 4};
  // With 20 timestamp units a packet, number 7 returns after 65536 packets at 140 + 65536 * 20 =
  // 1310860, so it is a new packet and not a copy.
  const Arrival arrivals[] = {
      {"a packet", rtp(7, 140, 0xCAFE), 10, 10, false},
      {"its copy", rtp(7, 140, 0xCAFE), 12, 10, true},
      {"a third copy", rtp(7, 140, 0xCAFE), 30, 10, true},
      {"the next packet", rtp(8, 160, 0xCAFE), 31, 31, false},
      {"another stream's packet of that number", rtp(8, 160, 0xBEEF), 32, 32, false},
      {"a copy of the one before it, no longer the latest", rtp(8, 160, 0xCAFE), 33, 33, false},
      {"the number again, its timestamp on", rtp(7, 1310860, 0xCAFE), 40, 40, false},
      {"RTCP", rr, 41, 41, false},
      {"RTCP again", rr, 42, 42, false},
      {"not RTP", {0x40, 96, 0, 7, 0, 0, 0, 140, 0, 0, 0xCA, 0xFE}, 43, 43, false},
      {"shorter than an RTP header", {0x80, 96, 0, 7}, 44, 44, false},
  };
  DuplicateWindow window;
  for (const Arrival& a : arrivals) {
    bool repeats = false;
    EXPECT_EQ(firstCopyMs(window, a.bytes, a.ms, repeats), a.first) << a.name;
    EXPECT_EQ(repeats, a.repeats) << a.name;
  }
}

TEST(DuplicateWindow, RtcpIsPacketTypes200To204OfVersion2) {
  EXPECT_FALSE(isRtcp(std::vector<std::uint8_t>{0x80, 199, 0, 1}));
  EXPECT_TRUE(isRtcp(std::vector<std::uint8_t>{0x80, 200, 0, 6}));
  // 0xA1 is binary 10100001: only the top two bits, 10, give the version, and the lower ones may
  // vary.
  EXPECT_TRUE(isRtcp(std::vector<std::uint8_t>{0xA1, 204, 0, 2}));
  EXPECT_FALSE(isRtcp(std::vector<std::uint8_t>{0x80, 205, 0, 1}));
  EXPECT_FALSE(isRtcp(std::vector<std::uint8_t>{0x40, 200, 0, 1}));
  EXPECT_FALSE(isRtcp(std::vector<std::uint8_t>{0x80, 200, 0}));
  // An RTP packet of payload type 72 with the marker bit looks the same:
  // RTP with rtcp-mux does not use those types.
  EXPECT_TRUE(isRtcp(std::vector<std::uint8_t>{0x80, 0x80 | 72, 0, 1}));
}

}  // namespace
}  // namespace rtpsim
