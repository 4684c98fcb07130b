/*
 * Checks the text a RelayTrace builds and the sequence number read from a datagram's bytes. A line
 * is added on receipt, either dropped or in flight, and one in flight is settled later by its
 * number. Lines reach trace.text in order of receipt, so an unsettled line holds back those behind
 * it, in a ring of fixed size.
 */
#include "live/relay_trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

RelayTraceLine line(std::uint16_t seq, std::uint64_t received, std::uint64_t forward,
                    std::uint32_t size, RelayFate fate) {
  return RelayTraceLine{seq, received, forward, size, fate};
}

TEST(RelayTrace, LinesLeaveInOrderOfReceiptOnceSettled) {
  RelayTrace trace = startRelayTrace(3);
  EXPECT_EQ(trace.text, kHeader);
  // The fields are sequence number, time of receipt, time of forwarding, size and fate.
  addRelayLine(trace, line(7, 0, 60, 172, RelayFate::inFlight));
  addRelayLine(trace, line(8, 20, 0, 172, RelayFate::dropped));
  addRelayLine(trace, line(9, 40, 50, 12, RelayFate::inFlight));
  EXPECT_EQ(trace.text, kHeader);  // the first is still in flight
  settleRelayLine(trace, 2, RelayFate::forwarded);
  EXPECT_EQ(trace.text, kHeader);
  settleRelayLine(trace, 0, RelayFate::forwarded);
  EXPECT_EQ(trace.text, std::string(kHeader) + "0;7;0;60;172\n1;8;20;-1;172\n2;9;40;50;12\n");
  // Emptying the text does not restart the numbering: the next line is 3.
  trace.text.clear();
  // Around the end of the ring of waiting lines.
  addRelayLine(trace, line(65535, 4294967296, 4294967396, 65507, RelayFate::inFlight));
  // The times from 4294967296 (2 to the power of 32) upwards would come out wrong if cut to 32
  // bits.
  addRelayLine(trace, line(0, 4294967297, 0, 0, RelayFate::dropped));
  dropInFlight(trace);
  EXPECT_EQ(trace.text, "3;65535;4294967296;-1;65507\n4;0;4294967297;-1;0\n");
  EXPECT_EQ(trace.count, 0u);
  EXPECT_FALSE(trace.cut);
}

TEST(RelayTrace, ALineWithoutRoomCutsTheTraceThere) {
  // Two lines wait behind the first; the fourth finds no room, and the
  // fifth is refused too although there is room again by then.
  RelayTrace trace = startRelayTrace(3);
  trace.text.clear();
  addRelayLine(trace, line(1, 0, 100, 20, RelayFate::inFlight));
  addRelayLine(trace, line(2, 1, 0, 20, RelayFate::dropped));
  addRelayLine(trace, line(3, 2, 5, 20, RelayFate::inFlight));
  addRelayLine(trace, line(4, 3, 0, 20, RelayFate::dropped));
  settleRelayLine(trace, 2, RelayFate::forwarded);
  settleRelayLine(trace, 0, RelayFate::forwarded);
  addRelayLine(trace, line(5, 4, 0, 20, RelayFate::dropped));
  // Refused lines use up numbers too: the fourth is 3 and the fifth is 4.
  settleRelayLine(trace, 4, RelayFate::forwarded);  // refused: left as it is
  EXPECT_EQ(trace.text, "0;1;0;100;20\n1;2;1;-1;20\n2;3;2;5;20\n");
  EXPECT_TRUE(trace.cut);
  EXPECT_EQ(trace.refused, 2u);
}

TEST(RelayTrace, SequenceNumberOfRtpVersion2Only) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint16_t seq;
  };
  // A result of 0 stands for no sequence number. Version 2 is the top two bits of the first byte,
  // as in 0x80 and 0x83, and the header takes 12 bytes, so the case with 11 gives 0.
  const std::vector<Case> cases = {
      {"RTP", {0x80, 96, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0}, 0xBEEF},
      {"RTP with marker and CSRC count", {0x83, 0xE0, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, 5},
      {"version 1", {0x40, 96, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"RTCP, its length where a sequence number would be",
       {0x80, 200, 0x00, 0x06, 0, 0, 0, 1, 0, 0, 0, 0},
       0},
      {"shorter than a header", {0x80, 96, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtpSequenceNumber(c.bytes), c.seq) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
