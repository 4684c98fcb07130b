#include "netsim/channel_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

// Arrival times wrap when the largest entry plus the sending time of the
// last slot reaches 2^32.
TEST(ArrivalTimesMayWrap, FromTheFrameCountAndTheLargestEntry) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::vector<std::int32_t> entries;
    std::int32_t framesPerPacket;
    bool wraps;
  };
  // 2^32 - 1 = 2147483647 + 2147483648, and 2147483648 = 20 * 107374182.4:
  // slot 107374183 is sent at 2147483660.
  const Case cases[] = {
      {"no frames", 0, {2147483647}, 1, false},
      {"every packet lost", 5'000'000'000, {-1, -7}, 1, false},
      {"last arrival 2^32 - 1", 1 + 214748364, {15}, 1, false},
      {"last arrival 2^32", 1 + 214748364, {16}, 1, true},
      {"largest entry counts, wherever it stands", 1 + 107374183, {0, 2147483647, -1}, 1, true},
      {"one slot less", 107374183, {0, 2147483647}, 1, false},
      // Slot 107374182 of two frames is sent at 4294967280.
      {"two frames per packet: slots of 40", 2 + 2 * 107374182, {15}, 2, false},
      {"two frames per packet, the odd frame alone in the next slot",
       3 + 2 * 107374182,
       {0},
       2,
       true},
  };
  for (const Case& c : cases) {
    SimulationSettings settings;
    settings.nFramesPerPacket = c.framesPerPacket;
    EXPECT_EQ(arrivalTimesMayWrap(c.frames, DelayProfile{c.entries}, settings), c.wraps) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
