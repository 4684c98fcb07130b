/*
 * Pins down the text that formatStreamList gives for a capture and the choice that selectStream
 * makes among its streams. Both tests fill CaptureContents through the stream helper, which feeds
 * addPacket with evenly spaced packets, so packet counts, losses and times come out of addPacket
 * instead of being written in by hand. Selection is checked by index and by exact message.
 */
#include "capture/stream_list.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

RtpStream stream(std::uint16_t srcPort, std::uint16_t dstPort, std::uint32_t ssrc,
                 std::size_t packets, bool ipv6 = false) {
  RtpStream s;
  s.source = {{static_cast<std::uint8_t>(ipv6 ? 6 : 4), {10, 0, 0, 1}}, srcPort};
  s.destination = {{static_cast<std::uint8_t>(ipv6 ? 6 : 4), {10, 0, 0, 2}}, dstPort};
  s.ssrc = ssrc;
  for (std::size_t k = 0; k < packets; ++k) {
    // The numbers wrap in the cast: four packets carry 65530, 65532, 65534 and 0, a span of seven
    // with three lost, so the lost column also shows that counting survives the wrap.
    const auto seq = static_cast<std::uint16_t>(65530 + 2 * k);  // every other one lost
    addPacket(s, {static_cast<std::int64_t>(k) * 20000000 + 1500, 0, seq,
                  static_cast<std::uint8_t>(k == 1 ? 13 : 8), 0});
  }
  return s;
}

TEST(StreamList, OneLinePerStreamUnderAHeader) {
  CaptureContents contents;
  contents.firstCaptureTime = 1000000;  // 1 ms before the first packet
  contents.streams = {stream(5004, 5006, 0xDEADBEEF, 4), stream(40000, 5004, 7, 2, true)};
  // Times are relative to firstCaptureTime: 1500 - 1000000 is -998500 ns, listed as -0.000999, so
  // half a microsecond rounds away from zero. Columns are as wide as their longest entry, hence
  // the narrower header of the empty list.
  EXPECT_EQ(
      formatStreamList(contents),
      "source           destination     SSRC        payload  packets  lost  first      last\n"
      "10.0.0.1:5004    10.0.0.2:5006   0xDEADBEEF  8,13     4        3     -0.000999  0.059002\n"
      "[a00:1::]:40000  [a00:2::]:5004  0x00000007  8,13     2        1     -0.000999  0.019002\n");
  contents.streams.clear();
  EXPECT_EQ(formatStreamList(contents),
            "source  destination  SSRC  payload  packets  lost  first  last\n");
}

TEST(StreamList, SelectsTheStream) {
  CaptureContents contents;
  // Indexes 1 and 2 tie at five packets. SSRC 3 and port 5004 meet in index 3 as source and in
  // index 4 as destination, so a port matches either end.
  contents.streams = {stream(5004, 5006, 1, 3), stream(5008, 5010, 2, 5), stream(5012, 5006, 3, 5),
                      stream(5004, 5014, 3, 2), stream(5020, 5004, 3, 2)};
  struct Case {
    const char* name;
    std::optional<std::uint32_t> ssrc;
    std::optional<std::uint16_t> port;
    std::optional<std::size_t> index;
    std::string message;
  };
  const Case cases[] = {
      {"most packets, first of a tie", {}, {}, 1, ""},
      {"by SSRC", 1, {}, 0, ""},
      {"by source port", {}, 5008, 1, ""},
      {"by destination port", {}, 5014, 3, ""},
      {"by both", 3, 5006, 2, ""},
      {"unknown SSRC", 0xABCDEF, {}, {}, "no RTP stream with SSRC 0x00ABCDEF"},
      {"unknown port", {}, 9, {}, "no RTP stream with port 9"},
      {"SSRC and port that do not meet",
       1,
       5010,
       {},
       "no RTP stream with SSRC 0x00000001 and port 5010"},
      {"SSRC of three",
       3,
       {},
       {},
       "3 RTP streams with SSRC 0x00000003 (--list-streams shows them; choose with --port)"},
      {"port of two",
       {},
       5006,
       {},
       "2 RTP streams with port 5006 (--list-streams shows them; choose with --ssrc)"},
      {"SSRC and port of two",
       3,
       5004,
       {},
       "2 RTP streams with SSRC 0x00000003 and port 5004 (--list-streams shows them)"},
  };
  for (const Case& c : cases) {
    // 99 is no stream's index, so a success that leaves index unset fails below.
    std::size_t index = 99;
    std::string message;
    EXPECT_EQ(selectStream(contents, c.ssrc, c.port, index, message), c.index.has_value())
        << c.name;
    if (c.index) {
      EXPECT_EQ(index, *c.index) << c.name;
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
  std::size_t index = 0;
  std::string message;
  EXPECT_FALSE(selectStream(CaptureContents{}, {}, {}, index, message));
  EXPECT_EQ(message, "no RTP stream");
}

}  // namespace
}  // namespace rtpsim
