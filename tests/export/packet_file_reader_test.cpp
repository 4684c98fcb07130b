/*
 * Checks the two ways of reading packet records, parsePacketFile on bytes in memory and
 * PacketFileReader on a stream, and readPacketFile, which fetches a whole file by name. The
 * helpers streamed and parsed print records in the same line format, so one way can be compared
 * directly with the other. streamed feeds the reader through a pipe from a forked child, which
 * lets heads and frames arrive in small pieces. Faults are compared by full text, with record
 * number and byte offset.
 */
#include "export/packet_file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "tests/export/export_test_data.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::g192Frame;
using test::g192FrameOfSize;
using test::packetRecord;

std::string frameText(const PacketFileRecord& r) {
  return std::string(r.frame.begin(), r.frame.end());
}

TEST(PacketFileReader, ReadsEveryFieldAndFrame) {
  const std::string f0 = g192FrameOfSize(3, 1);
  const std::string f1 = g192Frame({});
  const std::string f2 = g192FrameOfSize(264, 7);
  // No field of the first record reads the same with its bytes swapped, and the third holds the
  // largest value of each field.
  const std::vector<std::uint8_t> bytes =
      test::toBytes(packetRecord(0xFEDCBA98, 0xABCD, 0x89ABCDEF, f0) + packetRecord(7, 0, 0, f1) +
                    packetRecord(4294967295u, 65535, 4294967295u, f2));
  std::vector<PacketFileRecord> records;
  std::string message;
  ASSERT_TRUE(parsePacketFile(bytes, records, message)) << message;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].rcvTime, 0xFEDCBA98u);
  EXPECT_EQ(records[0].rtpSeqNo, 0xABCD);
  EXPECT_EQ(records[0].rtpTs, 0x89ABCDEFu);
  EXPECT_EQ(frameText(records[0]), f0);
  EXPECT_EQ(records[1].rcvTime, 7u);
  EXPECT_EQ(frameText(records[1]), f1);
  EXPECT_EQ(records[2].rcvTime, 4294967295u);
  EXPECT_EQ(records[2].rtpSeqNo, 65535);
  EXPECT_EQ(records[2].rtpTs, 4294967295u);
  EXPECT_EQ(frameText(records[2]), f2);
  // The frame points into bytes instead of holding a copy, so the input has to outlive its
  // records.
  EXPECT_EQ(records[2].frame.data(), bytes.data() + bytes.size() - f2.size());
}

TEST(PacketFileReader, EmptyFileHasNoRecords) {
  // Starts with a stale record, so that an empty input has to clear the list.
  std::vector<PacketFileRecord> records(1);
  std::string message;
  EXPECT_TRUE(parsePacketFile({}, records, message));
  EXPECT_TRUE(records.empty());
}

// Reads `bytes` with the streaming reader, from a pipe that a child fills
// `piece` bytes at a time (as slowly as a pipe may deliver them), and
// returns the records' fields and frames, one line each, and the message if
// reading failed.
std::string streamed(const std::string& bytes, std::size_t piece, std::string& message) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  const pid_t writer = ::fork();
  // The child leaves by _exit, so it runs none of the test program's exit handlers and does not go
  // on with the tests. Its exit closes the last write end, since the parent closes its own below;
  // without both the reader would never see the end of the file.
  if (writer == 0) {
    ::close(p[0]);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      if (::write(p[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) {
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::FILE* file = ::fdopen(p[0], "rb");
  PacketFileReader reader(file, "in");
  std::string lines;
  PacketFileRecord r;
  message.clear();
  PacketFileReader::Next next;
  // Each frame is turned into text before the next call, so nothing here depends on a frame
  // staying valid across calls.
  while ((next = reader.next(r, message)) == PacketFileReader::Next::record) {
    lines += std::to_string(r.rcvTime) + " " + std::to_string(r.rtpSeqNo) + " " +
             std::to_string(r.rtpTs) + " " + test::hex(frameText(r)) + "\n";
  }
  EXPECT_EQ(next == PacketFileReader::Next::failed, !message.empty());
  // Close the read end before waiting. When the reader stops at a fault, the child may still be
  // writing; with no reader left its write cannot block, whereas waiting first could hang on a
  // full pipe.
  std::fclose(file);
  int status = 0;
  ::waitpid(writer, &status, 0);
  return lines;
}

std::string parsed(const std::string& bytes, std::string& message) {
  const std::vector<std::uint8_t> data = test::toBytes(bytes);
  std::vector<PacketFileRecord> records;
  message.clear();
  // Records before a fault are still listed below, and the message gets the prefix that the
  // streaming reader gives.
  if (!parsePacketFile(data, records, message)) {
    message = malformedPacketFile("in", message);
  }
  std::string lines;
  for (const PacketFileRecord& r : records) {
    lines += std::to_string(r.rcvTime) + " " + std::to_string(r.rtpSeqNo) + " " +
             std::to_string(r.rtpTs) + " " + test::hex(frameText(r)) + "\n";
  }
  return lines;
}

// Each fault sits in the second record (at byte 30, after a 3-word first
// record) so that the record number and offset are both checked.
TEST(PacketFileReader, NamesRecordOffsetAndFault) {
  // A head of 24 bytes and 3 words of 2 bytes make 30, the offset in each message; second has 24 +
  // 10 = 34. The right length field for its 5 words is 19, so 18 is one short.
  const std::string good = packetRecord(10, 1, 20, g192FrameOfSize(3));
  const std::string frame5 = g192FrameOfSize(5);
  const std::string second = packetRecord(10, 1, 40, frame5);
  std::string badSync = second;
  // Byte 20 is the low byte of the sync word, which is stored low byte first, so 0x6B21 becomes
  // 0x6B20.
  badSync[20] = '\x20';
  struct Case {
    const char* name;
    std::string tail;  // after the good first record
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte", second.substr(0, 1),
       "record 2 at byte offset 30: cut short: 1 of the 24 bytes of its head"},
      {"head less one byte", second.substr(0, 23),
       "record 2 at byte offset 30: cut short: 23 of the 24 bytes of its head"},
      {"head only", second.substr(0, 24),
       "record 2 at byte offset 30: cut short: 24 of its 34 bytes"},
      {"last byte missing", second.substr(0, 33),
       "record 2 at byte offset 30: cut short: 33 of its 34 bytes"},
      {"header word", packetRecord(10, 1, 40, frame5, -1, 0x1600),
       "record 2 at byte offset 30: header word is 5632, not 22"},
      {"sync word", badSync, "record 2 at byte offset 30: sync word is 0x6B20, not 0x6B21"},
      {"length one short", packetRecord(10, 1, 40, frame5, 18),
       "record 2 at byte offset 30: length field is 18, not the word count 5 plus 14"},
      {"length is the record size", packetRecord(10, 1, 40, frame5, 34),
       "record 2 at byte offset 30: length field is 34, not the word count 5 plus 14"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = test::toBytes(good + c.tail);
    std::vector<PacketFileRecord> records;
    std::string message;
    EXPECT_FALSE(parsePacketFile(bytes, records, message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(records.size(), 1u) << c.name;
    // Read as it comes, the same record first and the same fault.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
      std::string streamMessage;
      EXPECT_EQ(streamed(good + c.tail, piece, streamMessage), parsed(good, message)) << c.name;
      EXPECT_EQ(streamMessage, "malformed packet file: in: " + c.message) << c.name;
    }
  }
}

// Records across the reader's 1 MiB buffer, one of them larger than any
// read: the same records as the whole file parsed at once.
TEST(PacketFileReader, StreamingGivesTheRecordsOfTheWholeFile) {
  std::string bytes;
  // These records come to about 2 MB, with frames of 0 to 29 words. The later frame of 65535 words
  // makes a record of 24 + 131070 bytes, and the small record after it shows that the reader finds
  // its place again.
  for (std::uint32_t k = 0; k < 40000; ++k) {
    bytes += packetRecord(3 * k, static_cast<std::uint16_t>(k), 20 * k,
                          g192FrameOfSize(k % 37 == 0 ? 0 : 1 + k % 29, k));
  }
  bytes += packetRecord(1, 2, 3, g192FrameOfSize(65535, 9));
  bytes += packetRecord(4, 5, 6, g192FrameOfSize(2));
  std::string message;
  const std::string whole = parsed(bytes, message);
  ASSERT_EQ(message, "");
  for (const std::size_t piece : {std::size_t{7}, std::size_t{65536}, bytes.size()}) {
    std::string streamMessage;
    // A plain == keeps a mismatch from printing megabytes of hex text.
    EXPECT_TRUE(streamed(bytes, piece, streamMessage) == whole) << piece;
    EXPECT_EQ(streamMessage, "") << piece;
  }
  std::string streamMessage;
  EXPECT_EQ(streamed("", 1, streamMessage), "");
  EXPECT_EQ(streamMessage, "");
}

TEST(PacketFileReader, ReadsWholeFileOrSaysWhyNot) {
  test::TempDir dir;
  // Larger than one read block.
  const std::string bytes = packetRecord(1, 2, 3, g192FrameOfSize(40000));
  test::writeFile(dir / "in", bytes);
  std::vector<std::uint8_t> read;
  std::string message;
  ASSERT_TRUE(readPacketFile(dir / "in", read, message)) << message;
  EXPECT_EQ(read, test::toBytes(bytes));

  EXPECT_FALSE(readPacketFile(dir / "missing", read, message));
  EXPECT_EQ(message,
            "cannot open packet file: " + (dir / "missing") + ": No such file or directory");
  // On Linux, opening a directory for reading can succeed and only the read fail; the message must
  // use the cannot open wording all the same.
  EXPECT_FALSE(readPacketFile(dir.path.string(), read, message));
  EXPECT_EQ(message, "cannot open packet file: " + dir.path.string() + ": Is a directory");
}

// A source that never ends (as /dev/zero) is refused at its first record
// head, not read until memory runs out.
TEST(PacketFileReader, EndlessBadInputFailsAtItsFirstRecord) {
  test::TempDir dir;
  const std::string fifo = dir / "zeros";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO normally waits until its other end is opened too, so the writer needs a process
  // of its own.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    static const char zeros[1 << 16] = {};
    while (fd >= 0 && ::write(fd, zeros, sizeof zeros) > 0) {
    }
    ::_exit(0);
  }
  std::vector<std::uint8_t> read;
  std::string message;
  EXPECT_FALSE(readPacketFile(fifo, read, message));
  EXPECT_EQ(message, "malformed packet file: " + fifo +
                         ": record 1 at byte offset 0: header word is 0, not 22");
  ::kill(writer, SIGKILL);
  // An ended child keeps its pid until waitpid collects it, so the kill above cannot hit another
  // process even if the child has already ended.
  int status = 0;
  ::waitpid(writer, &status, 0);
}

}  // namespace
}  // namespace rtpsim
