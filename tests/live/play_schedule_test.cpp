#include "live/play_schedule.h"

#include <gtest/gtest.h>

#include "export/rtp_packet.h"
#include "tests/export/export_test_data.h"

namespace rtpsim {
namespace {

using test::g192FrameOfSize;
using test::packetRecord;
using test::toBytes;

TEST(PlaySchedule, OneDatagramPerPacketInFileOrderAsExportBuildsIt) {
  // Two frames to a packet, reordered, two packets arriving at once.
  const std::string file = packetRecord(90, 2, 80, g192FrameOfSize(2, 5)) +
                           packetRecord(90, 2, 100, g192FrameOfSize(8, 6)) +
                           packetRecord(150, 0, 0, g192FrameOfSize(4, 1)) +
                           packetRecord(150, 3, 120, g192FrameOfSize(5, 7)) +
                           packetRecord(190, 4, 160, g192FrameOfSize(3, 9));
  const std::vector<std::uint8_t> bytes = toBytes(file);
  std::vector<PacketFileRecord> records;
  std::string message;
  ASSERT_TRUE(parsePacketFile(bytes, records, message)) << message;
  RtpSettings settings;
  settings.payloadType = 0;
  settings.ssrc = 0x01020304;
  settings.timestampScale = 16;
  settings.seqStart = 65535;
  settings.tsStart = 7;

  PlaySchedule schedule;
  ASSERT_TRUE(buildPlaySchedule(records, settings, schedule, message)) << message;
  ASSERT_EQ(schedule.datagrams.size(), 4u);
  const std::uint32_t times[] = {90, 150, 150, 190};
  const std::vector<RtpPacketPlan> packets = planRtpPackets(records);
  ASSERT_EQ(packets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const RtpPacketPlan& p = packets[i];
    std::vector<std::uint8_t> expected;
    appendRtpPacket(std::span(records).subspan(p.first, p.end - p.first), p.marker, settings,
                    expected);
    EXPECT_EQ(schedule.datagrams[i].rcvTime, times[i]) << i;
    EXPECT_EQ(test::hex(datagramBytes(schedule, schedule.datagrams[i])), test::hex(expected)) << i;
  }
}

TEST(PlaySchedule, RefusesAPacketLargerThanOneDatagram) {
  // 12 + 8 frames of 4 + 2 * 4092 bytes: 65516 bytes, more than 65507.
  std::string file;
  for (int i = 0; i < 8; ++i) {
    file += packetRecord(10, 1, static_cast<std::uint32_t>(20 * i), g192FrameOfSize(4092));
  }
  const std::vector<std::uint8_t> bytes = toBytes(file);
  std::vector<PacketFileRecord> records;
  std::string message;
  ASSERT_TRUE(parsePacketFile(bytes, records, message)) << message;
  PlaySchedule schedule;
  EXPECT_FALSE(buildPlaySchedule(records, RtpSettings(), schedule, message));
  EXPECT_EQ(message,
            "records 1 to 8 (sequence number 1) make 65516 bytes, more than the 65507 of a UDP "
            "datagram");
}

}  // namespace
}  // namespace rtpsim
