/*
 * Checks when a packet counts as the start of a talk spurt, by feeding its step from the packet
 * before, taken by sendingGap, and a packet duration to startsTalkSpurt.
 */
#include "export/talk_spurt.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

TEST(TalkSpurt, StartsAfterMoreThanOnePacketDurationPerSequenceNumber) {
  struct Packet {
    std::uint32_t ts;
    std::uint16_t seq;
  };
  struct Case {
    const char* name;
    Packet now, before;
    std::size_t mostFrames;
    bool marker;
  };
  // A frame lasts 20 ticks here, and the step must exceed that per sequence number: over two
  // numbers 40 is only a loss, 60 a silence. Across the wraps, 4 - 4294967280 is 20 modulo 2^32.
  const Case cases[] = {
      {"next packet", {20, 1}, {0, 0}, 1, false},
      {"one tick late", {21, 1}, {0, 0}, 1, true},
      {"after a silence", {100, 1}, {0, 0}, 1, true},
      {"after a loss", {40, 2}, {0, 0}, 1, false},
      {"after a loss and a silence", {60, 2}, {0, 0}, 1, true},
      {"two frames a packet", {40, 1}, {0, 0}, 2, false},
      {"two frames a packet, after a silence", {60, 1}, {0, 0}, 2, true},
      {"across the wraps", {4, 0}, {4294967280u, 65535}, 1, false},
      {"a repeated sequence number", {20, 5}, {0, 5}, 1, true},
      {"a repeated timestamp", {0, 5}, {0, 5}, 1, false},
  };
  for (const Case& c : cases) {
    const SendingGap gap = sendingGap(c.now.ts, c.now.seq, c.before.ts, c.before.seq);
    EXPECT_EQ(startsTalkSpurt(gap, packetDuration(c.mostFrames)), c.marker) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
