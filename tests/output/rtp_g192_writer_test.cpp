/*
 * Checks the bytes of single records first and then whole files made of them. The record tests pin
 * the layout against bytes written by hand; the larger file tests build what a file must hold with
 * appendRtpG192Record, so they rely on that layout. Files are written in one call by
 * writeRtpG192Bitstream, or through an RtpG192Writer that is opened, filled, closed and then
 * placed.
 */
#include "output/rtp_g192_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "output/packet_file_format.h"
#include "tests/output/writer_targets.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// Takes ints so that sums such as 14 + n can stand among the bytes; a braced list of bytes would
// reject them as narrowing.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

TEST(AppendRtpG192Record, WorkedRecord) {
  const std::uint8_t words[] = {0x7F, 0x00, 0x81, 0x00};
  const G192Frame frame{words, 2};
  std::vector<std::uint8_t> out;
  appendRtpG192Record(RtpFrameRecord{110, 3, 60, &frame}, out);
  // The first field is 14 plus the number of words, not of their bytes: 2 words give 16, 0x10. It,
  // the arrival time 110 (0x6E) and the word count stand low byte first, the sequence number and
  // the timestamp 60 (0x3C) high byte first.
  EXPECT_EQ(out, bytesOf({0x10, 0x00, 0x00, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x16, 0x00,
                          0x00, 0x03, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00,
                          0x21, 0x6B, 0x02, 0x00, 0x7F, 0x00, 0x81, 0x00}));
}

TEST(AppendRtpG192Record, ByteOrderOfEveryField) {
  std::vector<std::uint8_t> words(2 * kMaxG192Words, 0xA5);
  const G192Frame frame{words.data(), kMaxG192Words};
  std::vector<std::uint8_t> out = {0xEE};
  appendRtpG192Record(RtpFrameRecord{0x01020304, 0x0506, 0x0708090A, &frame}, out);
  ASSERT_EQ(out.size(), 1 + 24 + 2 * std::size_t{kMaxG192Words});
  // The fields hold unequal bytes, so a swapped order shows; 10000 words make the first field
  // 10014, 0x271E, and the count 0x2710. The leading 0xEE proves that the record is appended.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 25),
            bytesOf({0xEE, 0x1E, 0x27, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x16, 0x00, 0x05, 0x06,
                     0x07, 0x08, 0x09, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x21, 0x6B, 0x10, 0x27}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 25, out.end()), words);
}

// Frames of every short length, which the writer copies in pieces: the
// record is the head and then the frame's words exactly, nothing past them.
TEST(AppendRtpG192Record, ShortFramesWhole) {
  std::vector<std::uint8_t> words(48);
  for (std::size_t k = 0; k < words.size(); ++k) {
    words[k] = static_cast<std::uint8_t>(0x30 + k);
  }
  for (std::uint16_t n = 0; n <= 20; ++n) {
    // The longest frame ends at byte 41 of 48 and all the bytes differ, so a copy that starts or
    // stops at the wrong place shows up in the comparison.
    const G192Frame frame{words.data() + 1, n};
    std::vector<std::uint8_t> out = {0xEE};
    appendRtpG192Record(RtpFrameRecord{0x0A0B0C0D, 0x1234, 0x01020304, &frame}, out);
    std::vector<std::uint8_t> expected =
        bytesOf({0xEE, 14 + n, 0,    0,    0, 0x0D, 0x0C, 0x0B, 0x0A, 0x16, 0x00, 0x12, 0x34,
                 0x01, 0x02,   0x03, 0x04, 0, 0,    0,    0,    0x21, 0x6B, n,    0});
    expected.insert(expected.end(), words.begin() + 1, words.begin() + 1 + 2 * n);
    EXPECT_EQ(out, expected) << n << " words";
  }
}

TEST(WriteRtpG192Bitstream, EmptyListGivesEmptyFile) {
  test::TempDir dir;
  std::string message;
  test::writeFile(dir / "out.rtp", "old contents");
  ASSERT_TRUE(writeRtpG192Bitstream({}, dir / "out.rtp", message)) << message;
  EXPECT_EQ(test::readFile(dir / "out.rtp"), "");
}

TEST(WriteRtpG192Bitstream, ReportsOpenFailure) {
  test::TempDir dir;
  std::string message;
  // A folder cannot be opened for writing, which makes the opening itself fail.
  EXPECT_FALSE(writeRtpG192Bitstream({}, dir.path.string(), message));
  EXPECT_EQ(message, "Failed to open RTP/G.192 output bitstream: " + dir.path.string() + "\n");
}

// A file of many blocks, with records of every size crossing their ends,
// holds the records one after the other, byte for byte.
TEST(WriteRtpG192Bitstream, RecordsAcrossBlocks) {
  std::vector<std::uint8_t> words(2 * kMaxG192Words);
  for (std::size_t k = 0; k < words.size(); ++k) {
    words[k] = static_cast<std::uint8_t>(k * 7 + 3);
  }
  std::vector<G192Frame> frames;
  for (std::uint32_t k = 0; k < 3000; ++k) {
    const auto n = static_cast<std::uint16_t>(k % 5 == 0 ? kMaxG192Words - k : (k * 37) % 700);
    // Frames share one buffer and start up to 10 bytes in, yet none runs past its end: a long
    // frame is k words below the maximum, and the 2k bytes this frees cover the start at k % 11.
    frames.push_back(G192Frame{words.data() + (k % 11), n});
  }
  // Records keep pointers into frames, so frames must be complete before the first record is made:
  // growing the vector could move its elements.
  std::vector<RtpFrameRecord> records;
  std::vector<std::uint8_t> expected;
  for (std::uint32_t k = 0; k < frames.size(); ++k) {
    records.push_back(RtpFrameRecord{k * 13, static_cast<std::uint16_t>(k), k * 20, &frames[k]});
    appendRtpG192Record(records.back(), expected);
  }
  ASSERT_GT(expected.size(), std::size_t{8} << 20);
  test::TempDir dir;
  std::string message;
  ASSERT_TRUE(writeRtpG192Bitstream(records, dir / "out.rtp", message)) << message;
  const std::string written = test::readFile(dir / "out.rtp");
  // The sizes must agree before the comparison below, which reads as many bytes of written as
  // expected holds.
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         reinterpret_cast<const std::uint8_t*>(written.data())));
}

// Room set aside for the size a file is expected to reach is given back
// wherever the file ends short of it: at a close, and when a failed run
// drops the writer unclosed. The file holds what was written, no more.
TEST(RtpG192Writer, RoomSetAsideIsGivenBackPastWhatWasWritten) {
  std::vector<std::uint8_t> words(528, 0x81);
  const G192Frame frame{words.data(), 264};
  const RtpFrameRecord record{40, 2, 20, &frame};
  // More than one block of records, less than two.
  const std::size_t records = kBlockFileSize / rtpG192RecordSize(264) + 100;
  std::vector<std::uint8_t> all;
  for (std::size_t k = 0; k < records; ++k) {
    appendRtpG192Record(record, all);
  }
  constexpr std::uint64_t kExpected = std::uint64_t{64} << 20;
  const std::string older = "an older file";
  test::TempDir dir;
  for (const test::WriterEnd end : test::kWriterEnds) {
    test::WriterTarget target(dir, end, older);
    {
      // Lives in an inner block so that its destructor has run before target.check looks at the
      // file; unless the end is placed, nothing else finishes the writer.
      RtpG192Writer writer;
      std::string message;
      ASSERT_TRUE(openRtpG192Writer(writer, target.path, message, kExpected)) << message;
      addRtpG192Records(writer, std::vector<RtpFrameRecord>(records, record));
      if (writer.file.room.fd < 0) {
        std::cout << "no room set aside here: only the file's bytes are checked\n";
      }
      if (end == test::WriterEnd::placed) {
        ASSERT_TRUE(closeRtpG192Writer(writer, message)) << message;
        ASSERT_TRUE(placeRtpG192Writer(writer, message)) << message;
      }
    }
    // A dropped writer leaves the older file and a placed one all the records; any other end keeps
    // just the first full block, as the partial one was never written.
    const std::string expected =
        end == test::WriterEnd::dropped
            ? older
            : std::string(all.begin(),
                          all.begin() + static_cast<std::ptrdiff_t>(end == test::WriterEnd::placed
                                                                        ? all.size()
                                                                        : kBlockFileSize));
    target.check(expected);
  }
  EXPECT_EQ(test::filesIn(dir), test::writerEndFiles());
}

// Lost writes are reported for an output far larger than any buffer and
// for a small one.
TEST(WriteRtpG192Bitstream, ReportsEveryLostWrite) {
  if (!test::fileExists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  std::vector<std::uint8_t> words(528, 0x7F);
  const G192Frame frame{words.data(), 264};
  // One record of 552 bytes can wait in a buffer until the file is closed, while 20000 records,
  // 11,040,000 bytes, meet the error earlier; both must end in the same message.
  for (std::size_t count : {std::size_t{1}, std::size_t{20000}}) {
    std::vector<RtpFrameRecord> records(count, RtpFrameRecord{0, 0, 0, &frame});
    std::string message;
    EXPECT_FALSE(writeRtpG192Bitstream(records, "/dev/full", message)) << count;
    EXPECT_EQ(message, "Failed to write output file: /dev/full\n") << count;
  }
}

}  // namespace
}  // namespace rtpsim
