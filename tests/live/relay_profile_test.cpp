#include "live/relay_profile.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

TEST(RelayProfile, EntryOfEachDatagramWithOffsets) {
  const DelayProfile profile{{10, -1, 30, 40, 50}};
  struct Case {
    std::int32_t offset;
    std::vector<std::int32_t> first7;
  };
  const Case cases[] = {
      {0, {10, -1, 30, 40, 50, 10, -1}},
      {2, {30, 40, 50, 10, -1, 30, 40}},
      {7, {30, 40, 50, 10, -1, 30, 40}},
      // As rtpsim: -1 is 2^32 - 1, which is 0 mod 5, and the sum wraps to 0
      // at the next datagram.
      {-1, {10, 10, -1, 30, 40, 50, 10}},
      {-2, {50, 10, 10, -1, 30, 40, 50}},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> got;
    for (std::uint64_t k = 0; k < 7; ++k) {
      got.push_back(relayEntry(profile, k, c.offset));
    }
    EXPECT_EQ(got, c.first7) << "offset " << c.offset;
  }
  // The index is taken modulo 2^32 as well.
  EXPECT_EQ(relayEntry(profile, std::uint64_t{1} << 32, 0), relayEntry(profile, 0, 0));
}

TEST(RelayProfile, DefaultQueueLimitCoversTheLargestDelayAtFiftyThousandPerSecond) {
  const std::uint64_t bytes = std::uint64_t{64} << 20;
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{10, -1, 400, 40}}, bytes), 20050u);
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{0}}, bytes), 50u);
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{-1, -5}}, bytes), 50u);
  // At most one datagram per 256 bytes of the queue.
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{60000}}, bytes), 262144u);
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{60000}}, 65536), 256u);
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{60000}}, 100), 1u);
}

TEST(RelayProfile, LoadsAsRtpsimReadsAndStopsReadingWhereTheNumbersEnd) {
  test::TempDir dir;
  // After the first byte no number holds, the rest is never looked at.
  test::writeFile(dir / "p.txt", "5 -1\n+7\t12junk 9\n" + std::string(1 << 20, '\0'));
  test::writeFile(dir / "empty.txt", " \n");
  DelayProfile profile;
  std::string message;
  ASSERT_TRUE(loadRelayProfile(dir / "p.txt", profile, message)) << message;
  EXPECT_EQ(profile.entries, (std::vector<std::int32_t>{5, -1, 7, 12}));
  EXPECT_FALSE(loadRelayProfile(dir / "empty.txt", profile, message));
  EXPECT_EQ(message, "malformed profile: " + (dir / "empty.txt") + ": no number at its start");
}

}  // namespace
}  // namespace rtpsim
