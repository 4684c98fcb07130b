/*
 * Checks parseRtpHeader on hand-built datagrams: which fields it reads from a full header, and
 * whether it accepts packets at the edge of being RTP. Both tests start from test::rtpPacket; the
 * second overwrites single bytes or appends a tail, then runs a table of cases, each with a fresh
 * RtpHeader. The fields of a refused packet are not looked at.
 */
#include "capture/rtp_header.h"

#include <gtest/gtest.h>

#include "tests/capture/capture_test_data.h"

namespace rtpsim {
namespace {

using test::Bytes;

TEST(RtpHeader, ReadsTheFixedHeader) {
  const Bytes packet = test::rtpPacket(0xFFFE, 0xFEDCBA98, 0x0A0B0C0D, 111, true);
  RtpHeader h;
  ASSERT_TRUE(parseRtpHeader(packet, false, h));
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(h.payloadType, 111);
  EXPECT_EQ(h.sequenceNumber, 0xFFFE);
  EXPECT_EQ(h.timestamp, 0xFEDCBA98u);
  EXPECT_EQ(h.ssrc, 0x0A0B0C0Du);
}

// The tail follows the twelve header bytes and the payload, so with the default payload of 0 it
// starts where CSRCs, an extension or padding would.
Bytes withFirstByte(std::uint8_t first, Bytes tail, std::size_t payload = 0) {
  Bytes b = test::rtpPacket(1, 2, 3, 0, false, payload);
  b[0] = first;
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// What the header announces must fit the datagram; RTCP and other
// versions are not RTP.
TEST(RtpHeader, TellsRtpFromOtherTraffic) {
  struct Case {
    const char* name;
    Bytes packet;
    bool cut;
    bool rtp;
  };
  const Bytes minimal = test::rtpPacket(1, 2, 3, 0, false, 0);
  Bytes rtcp = test::rtpPacket(1, 2, 3);
  rtcp[1] = 200;  // a sender report
  Bytes rtcpHigh = rtcp;
  rtcpHigh[1] = 223;
  Bytes marked95 = rtcp;
  marked95[1] = 0x80 | 95;  // 223 again: a marked payload type 95 reads as RTCP
  Bytes marked96 = rtcp;
  marked96[1] = 0x80 | 96;
  // 0x82 announces two CSRCs, eight bytes; seven are refused unless the packet is flagged as cut.
  // 0x90 announces an extension whose length field counts the 32-bit words after its four-byte
  // head. 0xA0 announces padding whose last byte counts itself: of three bytes after the header, 3
  // fits, 4 would reach into the header and 0 is impossible.
  const Case cases[] = {
      {"11 bytes", Bytes(minimal.begin(), minimal.end() - 1), false, false},
      {"12 bytes", minimal, false, true},
      {"version 1", withFirstByte(0x40, {}), false, false},
      {"version 3", withFirstByte(0xC0, {}), false, false},
      {"RTCP sender report", rtcp, false, false},
      {"RTCP type 223", rtcpHigh, false, false},
      {"marked type 95", marked95, false, false},
      {"marked type 96", marked96, false, true},
      {"two CSRCs present", withFirstByte(0x82, Bytes(8, 0)), false, true},
      {"two CSRCs missing", withFirstByte(0x82, Bytes(7, 0)), false, false},
      {"two CSRCs missing but cut", withFirstByte(0x82, Bytes(7, 0)), true, true},
      {"extension of one word", withFirstByte(0x90, Bytes{0xBE, 0xDE, 0, 1, 1, 2, 3, 4}), false,
       true},
      {"extension cut", withFirstByte(0x90, Bytes{0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, false},
      {"extension head cut", withFirstByte(0x90, Bytes{0xBE, 0xDE, 0}), false, false},
      {"padding of 3", withFirstByte(0xA0, Bytes{9, 0, 3}), false, true},
      {"padding of the whole packet", withFirstByte(0xA0, Bytes{9, 0, 4}), false, false},
      {"padding of 0", withFirstByte(0xA0, Bytes{9, 0, 0}), false, false},
  };
  for (const Case& c : cases) {
    RtpHeader h;
    EXPECT_EQ(parseRtpHeader(c.packet, c.cut, h), c.rtp) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
