#include "report/packet_csv.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rtpsim::report
