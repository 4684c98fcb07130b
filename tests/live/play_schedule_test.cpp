#include "live/play_schedule.h"

#include <gtest/gtest.h>

#include "tests/export/export_test_data.h"

namespace rtpsim {
namespace {

using test::g192FrameOfSize;
using test::packetRecord;
using test::toBytes;

TEST(PlaySchedule, OneDatagramPerPacketInFileOrderAsExportBuildsIt) {
  // Two frames to a packet, reordered, two packets arriving at once, a talk
  // spurt after a pause.
  const std::string file = packetRecord(90, 2, 80, g192FrameOfSize(2, 5)) +
                           packetRecord(90, 2, 100, g192FrameOfSize(8, 6)) +
                           packetRecord(150, 0, 0, g192FrameOfSize(4, 1)) +
                           packetRecord(150, 3, 120, g192FrameOfSize(5, 7)) +
                           packetRecord(190, 4, 300, g192FrameOfSize(3, 9));
  RtpSettings rtp;
  rtp.payloadType = 0;
  rtp.ssrc = 0x01020304;
  rtp.timestampScale = 16;
  rtp.seqStart = 65535;
  rtp.tsStart = 7;
  PlaySchedule schedule;
  std::string message;
  ASSERT_TRUE(planPlay(toBytes(file), rtp, "in.rtpg192", schedule, message)) << message;

  // The same plan and builder as rtpsim-export's, on a copy of the file.
  const std::vector<std::uint8_t> copy = toBytes(file);
  std::vector<PacketFileRecord> records;
  ASSERT_TRUE(parsePacketFile(copy, records, message)) << message;
  const std::vector<RtpPacketPlan> packets = planRtpPackets(records);
  ASSERT_EQ(schedule.packets.size(), 4u);
  ASSERT_EQ(packets.size(), 4u);
  const std::uint32_t times[] = {90, 150, 150, 190};
  std::vector<std::uint8_t> datagram;
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> expected;
    appendRtpPacket(packetFrames(records, packets[i]), packets[i].marker, rtp, expected);
    buildDatagram(schedule, i, datagram);
    EXPECT_EQ(schedule.packets[i].rcvTime, times[i]) << i;
    EXPECT_EQ(test::hex(datagram), test::hex(expected)) << i;
  }
  // The first sent and the one after the pause carry the marker.
  EXPECT_EQ(datagram[1], 0x80) << test::hex(datagram);
}

TEST(PlaySchedule, RefusesMalformedFilesAndPacketsLargerThanOneDatagram) {
  // 12 + 8 frames of 4 + 2 * 4092 bytes: 65516 bytes, more than 65507.
  std::string file;
  for (int i = 0; i < 8; ++i) {
    file += packetRecord(10, 1, static_cast<std::uint32_t>(20 * i), g192FrameOfSize(4092));
  }
  PlaySchedule schedule;
  std::string message;
  EXPECT_FALSE(planPlay(toBytes(file), RtpSettings(), "big.rtpg192", schedule, message));
  EXPECT_EQ(message,
            "packet too large: big.rtpg192: records 1 to 8 (sequence number 1) make 65516 bytes, "
            "more than the 65507 of a UDP datagram");
  EXPECT_FALSE(planPlay(toBytes("x"), RtpSettings(), "-", schedule, message));
  EXPECT_EQ(message,
            "malformed packet file: standard input: record 1 at byte offset 0: cut short: 1 of "
            "the 24 bytes of its head");
}

}  // namespace
}  // namespace rtpsim
