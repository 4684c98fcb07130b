/*
 * Checks that reading a packet file piece by piece groups its records into the same packets as
 * parsing it whole. The tests start a stream on an open descriptor and call nextPacket until it
 * reports the end or a fault; after a packet, the stream's records hold that packet alone. Regular
 * files are compared with the whole-file plan over two passes, and a pipe is fed by the test
 * itself to pin down when a packet counts as complete. Faulty and oversized input is checked by
 * the exact message and by which packets still come out.
 */
#include "live/packet_file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "export/pcap_writer.h"
#include "tests/export/export_test_data.h"
#include "tests/live/play_test_files.h"

namespace rtpsim {
namespace {

using test::g192FrameOfSize;
using test::packetRecord;

// The packets of a file as the stream gives them: their first record's
// index and their record count; the statuses other than `packet` in order,
// and the messages.
struct Given {
  std::vector<std::pair<std::size_t, std::size_t>> packets;
  std::vector<std::string> messages;
};

// Goes on after a packet that is too large, as the stream skips it and stays usable, but stops at
// a failure or at the end. A waiting status fails the test and also returns, so a regular file
// that wrongly reports it cannot loop here forever.
Given readAll(PacketFileStream& stream) {
  Given given;
  for (;;) {
    std::string message;
    const StreamStatus status = nextPacket(stream, message);
    if (status == StreamStatus::packet) {
      given.packets.emplace_back(firstRecordOfPacket(stream), stream.records.size());
    } else if (status == StreamStatus::tooLarge) {
      given.messages.push_back(message);
    } else {
      if (status == StreamStatus::failed) {
        given.messages.push_back(message);
      }
      EXPECT_NE(status, StreamStatus::waiting);
      return given;
    }
  }
}

std::vector<std::pair<std::size_t, std::size_t>> wholeFilePackets(const std::string& file) {
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  std::vector<PacketFileRecord> records;
  std::string message;
  EXPECT_TRUE(parsePacketFile(bytes, records, message)) << message;
  std::vector<std::pair<std::size_t, std::size_t>> packets;
  for (const RtpPacketPlan& p : planRtpPackets(records)) {
    // The plan's end is one past the last record, so the difference is the record count.
    packets.emplace_back(p.first, p.end - p.first);
  }
  return packets;
}

TEST(PacketFileStream, GivesThePacketsOfTheWholeFileInBlocksAgainAndAgain) {
  test::TempDir dir;
  // About 3 MB: many blocks, two frames a packet, and after the sequence
  // number wraps, two packets with one number and one arrival time.
  test::RunShape shape;
  shape.slots = 20000;
  shape.framesPerPacket = 2;
  std::string file = test::simulatedPacketFile(shape);
  file += packetRecord(9000000, 7, 100000000, g192FrameOfSize(3)) +
          packetRecord(9000000, 7, 100000040, g192FrameOfSize(3));
  test::writeFile(dir / "f.rtpg192", file);
  const int fd = ::open((dir / "f.rtpg192").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PacketFileStream stream;
  startPacketFileStream(stream, fd, "f.rtpg192", kMaxPcapRtpPacketSize);
  EXPECT_TRUE(stream.regular);
  const auto expected = wholeFilePackets(file);
  // The second pass uses the same descriptor after a restart, so it must begin again at record
  // index 0 and not go on from where the first one ended.
  for (int pass = 0; pass < 2; ++pass) {
    const Given given = readAll(stream);
    EXPECT_EQ(given.packets, expected) << "pass " << pass;
    EXPECT_TRUE(given.messages.empty());
    // 256 KiB against a file of about 3 MB: the buffer must be reused from block to block and not
    // grow with the file.
    EXPECT_LE(stream.buffer.size(), std::size_t{1} << 18);
    restartPacketFileStream(stream);
  }
  ::close(fd);
}

TEST(PacketFileStream, APipeGivesWhatHasComeAndWaitsForTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string file = packetRecord(10, 1, 0, g192FrameOfSize(4)) +
                           packetRecord(10, 1, 20, g192FrameOfSize(5)) +
                           packetRecord(30, 2, 40, g192FrameOfSize(6));
  PacketFileStream stream;
  startPacketFileStream(stream, fds[0], "-", kMaxPcapRtpPacketSize);
  EXPECT_FALSE(stream.regular);
  std::string message;
  // The pipe is empty but its write end is open, so this is neither a packet nor the end. The call
  // must return without blocking, because the same thread does the writing below.
  EXPECT_EQ(nextPacket(stream, message), StreamStatus::waiting);
  // The first packet is given once the record after it has come, in
  // whatever pieces.
  for (std::size_t at = 0; at + 1 < file.size(); at += 10) {
    // Stops one byte short of the whole file, so that the third record stays incomplete until the
    // write after the loop.
    const std::size_t n = std::min<std::size_t>(10, file.size() - 1 - at);
    ASSERT_EQ(::write(fds[1], file.data() + at, n), static_cast<ssize_t>(n));
    EXPECT_EQ(nextPacket(stream, message), StreamStatus::waiting) << at;
  }
  // This byte completes the third record. Its sequence number is 2, which shows that the two
  // records with number 1 are a whole packet.
  ASSERT_EQ(::write(fds[1], file.data() + file.size() - 1, 1), 1);
  ASSERT_EQ(nextPacket(stream, message), StreamStatus::packet) << message;
  EXPECT_EQ(stream.records.size(), 2u);
  EXPECT_EQ(stream.records[1].rtpTs, 20u);
  EXPECT_EQ(nextPacket(stream, message), StreamStatus::waiting);  // the end is not known yet
  ::close(fds[1]);
  // With the write end closed the stream can see the end of the input, which completes the last
  // packet although no record follows it.
  ASSERT_EQ(nextPacket(stream, message), StreamStatus::packet) << message;
  EXPECT_EQ(firstRecordOfPacket(stream), 2u);
  EXPECT_EQ(stream.records.front().rcvTime, 30u);
  EXPECT_EQ(nextPacket(stream, message), StreamStatus::end);
  ::close(fds[0]);
}

TEST(PacketFileStream, FaultsAtTheirPlaceInTheFileAndPacketsTooLargeSkipped) {
  // 12 + 8 frames of 4 + 2 * 4092 bytes: 65516 bytes, more than 65507.
  std::string big;
  for (int i = 0; i < 8; ++i) {
    big += packetRecord(10, 1, static_cast<std::uint32_t>(20 * i), g192FrameOfSize(4092));
  }
  const std::string good = packetRecord(0, 0, 0, g192FrameOfSize(3));
  const std::string next = packetRecord(20, 2, 200, g192FrameOfSize(3));
  std::string badHead = good;
  // Byte 8 lies in the header word, which then reads as 23 instead of 22.
  badHead[8] = 23;
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::size_t, std::size_t>> packets;
    std::vector<std::string> messages;
  };
  // The good record is 30 bytes long, so whatever follows it is record 2 and starts at offset 30.
  const std::string at30 = "record 2 at byte offset 30: ";
  // In the first three cases record 1 is whole, yet no packet is given: its packet ends only where
  // the next record has been read, and that read fails. Messages count records from 1 and the
  // packet list from 0, so skipping records 2 to 9 leaves the next packet at index 9.
  const Case cases[] = {
      {"a head that is not one",
       good + badHead,
       {},
       {"malformed packet file: f: " + at30 + "header word is 23, not 22"}},
      {"cut inside a head",
       good + good.substr(0, 7),
       {},
       {"malformed packet file: f: " + at30 +
        "cut short: 7 of the 24 bytes of its "
        "head"}},
      {"cut inside a frame",
       good + good.substr(0, 29),
       {},
       {"malformed packet file: f: " + at30 + "cut short: 29 of its 30 bytes"}},
      {"a packet too large, counted to its end",
       good + big + next,
       {{0, 1}, {9, 1}},
       {"packet too large: f: records 2 to 9 (sequence number 1) make 65516 bytes, more than "
        "the 65507 of a UDP datagram"}},
      {"a packet too large at the end",
       big,
       {},
       {"packet too large: f: records 1 to 8 (sequence number 1) make 65516 bytes, more than "
        "the 65507 of a UDP datagram"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "f", c.file);
    const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    PacketFileStream stream;
    startPacketFileStream(stream, fd, "f", kMaxPcapRtpPacketSize);
    const Given given = readAll(stream);
    EXPECT_EQ(given.packets, c.packets) << c.name;
    EXPECT_EQ(given.messages, c.messages) << c.name;
    EXPECT_LT(stream.buffer.size(), std::size_t{1} << 18) << c.name;
    ::close(fd);
  }
}

}  // namespace
}  // namespace rtpsim
