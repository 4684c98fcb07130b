#include "report/packet_csv.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "tests/report/report_model.h"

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
        p.lost = true;
        row.clear();
        appendPacketCsvRow(row, p);
        EXPECT_EQ(row, std::to_string(seq) + "," + std::to_string(t) + ",,,1,0\n");
      }
    }
  }
}

}  // namespace
}  // namespace rtpsim::report
