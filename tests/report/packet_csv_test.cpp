/*
 * Checks the CSV rows written for packets at three levels: a whole report run, single rows, and a
 * file written in pieces. The first test compares literal text for a small trace, including the
 * header that remains when nothing was sent. The other two build the expected text with
 * std::to_string, independently of the row writer. The last keeps one writer going over many rows,
 * so anything carried from one row to the next would show up.
 */
#include "report/packet_csv.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "tests/report/report_model.h"
#include "tests/support/test_support.h"

namespace rtpsim::report {
namespace {

// Two-frame packets: packet 1 is lost, packet 2 (frame 5 alone, after the
// empty frame 4) overtakes packet 0 and arrives 10 after its slot started.
TEST(PacketCsv, OneRowPerPacketSent) {
  std::istringstream in(
      "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
      "0;0;0;120;33\n1;0;20;120;33\n2;1;40;-1;33\n3;1;60;-1;33\n5;2;100;90;33\n");
  std::vector<TraceFrame> frames;
  std::string message;
  ASSERT_TRUE(parseTrace(in, "t.txt", frames, message)) << message;
  ReportOptions two;
  two.framesPerPacket = 2;
  EXPECT_EQ(reportTest::streamReport(frames, two).csv,
            "seq,sendTime,arrivalTime,delay,lost,reordered\n"
            "0,0,120,120,0,1\n"
            "1,40,,,1,0\n"
            "2,80,90,10,0,0\n");
  EXPECT_EQ(reportTest::streamReport({}, two).csv,
            "seq,sendTime,arrivalTime,delay,lost,reordered\n");
}

// Each number as std::to_string writes it, at every length and sign.
TEST(PacketCsv, RowsWriteEveryNumberInFull) {
  // The values sit on both sides of changes in digit count and of the 32-bit limit. Half the
  // 64-bit maximum leaves room to add the largest delay without overflow.
  const std::int64_t times[] = {0,
                                9,
                                10,
                                99,
                                100,
                                12345678,
                                4294967295,
                                4294967296,
                                99999999999,
                                10000000000,
                                -1,
                                -4294967296,
                                std::numeric_limits<std::int64_t>::max() / 2};
  const std::int32_t delays[] = {0, 7, 20, 400, -20, -2147483647 - 1, 2147483647};
  for (const std::int64_t t : times) {
    for (const std::int32_t d : delays) {
      for (const std::uint16_t seq : {std::uint16_t{0}, std::uint16_t{65535}}) {
        TracePacket p;
        p.seq = seq;
        p.sendTime = t;
        p.delay = d;
        p.reordered = d < 0;
        std::string row;
        appendPacketCsvRow(row, p);
        EXPECT_EQ(row, std::to_string(seq) + "," + std::to_string(t) + "," + std::to_string(t + d) +
                           "," + std::to_string(d) + ",0," + (d < 0 ? "1" : "0") + "\n");
        // The delay and perhaps the reordered flag are still set here, yet a lost packet's row
        // must leave arrival and delay empty and write 0 for reordered.
        p.lost = true;
        row.clear();
        appendPacketCsvRow(row, p);
        EXPECT_EQ(row, std::to_string(seq) + "," + std::to_string(t) + ",,,1,0\n");
      }
    }
  }
}

// Rows written one after the other, whose numbers share their leading
// digits and then do not: counting on by 20 across 10^4 and 10^8, going
// back, below 10^4 and below 0, and far above.
TEST(PacketCsv, RowsInARowWriteEveryNumberInFull) {
  std::vector<TracePacket> packets;
  const std::int64_t starts[] = {0, 9000, 99990000, 999999990000, 999999999000, -300};
  // Runs on through all the starts and wraps to 0 after 36 rows, so the sequence number's length
  // changes as well.
  std::uint16_t seq = 65500;
  for (const std::int64_t start : starts) {
    for (std::int64_t k = 0; k < 1200; ++k) {
      TracePacket p;
      p.seq = seq++;
      // Every seventh row steps back by 15000: from 9000, row 3 gets 9000 + 60 - 15000 = -5940,
      // and row 4 returns to 9080.
      p.sendTime = start + 20 * k - (k % 7 == 3 ? 15000 : 0);
      p.lost = k % 11 == 0;
      // Delays vary from -40 to below 12000, so the arrival time often differs from the sending
      // time in its leading digits too.
      p.delay = p.lost ? 0 : static_cast<std::int32_t>(k % 13 == 5 ? -40 : (k * 37) % 12000);
      p.reordered = k % 5 == 1;
      packets.push_back(p);
    }
  }
  TracePacket last;
  last.sendTime = std::numeric_limits<std::int64_t>::max() / 2;
  last.delay = 2147483647;
  packets.push_back(last);
  std::string expected(kPacketCsvHeader);
  for (const TracePacket& p : packets) {
    expected += std::to_string(p.seq) + "," + std::to_string(p.sendTime) + ",";
    // Some lost packets carry the reordered flag, such as k = 11, and their rows still end in 0.
    expected += p.lost ? ",,1,0\n"
                       : std::to_string(p.sendTime + p.delay) + "," + std::to_string(p.delay) +
                             ",0," + (p.reordered ? "1" : "0") + "\n";
  }
  test::TempDir dir;
  const std::string path = dir / "rows.csv";
  PacketCsvWriter csv;
  csv.open(path);
  // In pieces, as the report hands them on.
  for (std::size_t k = 0; k < packets.size(); k += 500) {
    // The 7201 packets make 14 pieces of 500 and a last one of 201, which the minimum keeps inside
    // the vector.
    csv.add(std::span(packets).subspan(k, std::min<std::size_t>(500, packets.size() - k)));
  }
  std::string message;
  // The file is compared only once commit has succeeded, and a failure prints its message.
  ASSERT_TRUE(csv.commit(message)) << message;
  EXPECT_EQ(test::readFile(path), expected);
}

}  // namespace
}  // namespace rtpsim::report
