/*
 * Each expected description is compared as one whole string, so field order and every CRLF count.
 */
#include "live/sdp.h"

#include <gtest/gtest.h>

#include "tests/live/live_test_support.h"

namespace rtpsim {
namespace {

TEST(Sdp, DescribesTheStreamWithItsClockRate) {
  EXPECT_EQ(sdpText(test::addressOf("127.0.0.1:5006"), 96, 1),
            "v=0\r\n"
            "o=- 0 0 IN IP4 127.0.0.1\r\n"
            "s=rtpsim-play\r\n"
            "c=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\n"
            "m=audio 5006 RTP/AVP 96\r\n"
            "a=rtpmap:96 X-G192/1000\r\n");
  // The third argument scales the clock: 8 gives 8 * 1000 = 8000, where 1 gave 1000.
  EXPECT_EQ(sdpText(test::addressOf("[::1]:40000"), 0, 8),
            "v=0\r\n"
            "o=- 0 0 IN IP6 ::1\r\n"
            "s=rtpsim-play\r\n"
            "c=IN IP6 ::1\r\n"
            "t=0 0\r\n"
            "m=audio 40000 RTP/AVP 0\r\n"
            "a=rtpmap:0 X-G192/8000\r\n");
  // The product needs more than 32 bits; computed in 32 it would wrap.
  EXPECT_EQ(rtpClockRate(4294967295u), 4294967295000u);
}

}  // namespace
}  // namespace rtpsim
