/*
 * Checks how a delay profile is loaded from text, how a datagram's number and an offset pick its
 * entry, and how large a queue the profile calls for by default. Picking and sizing work on
 * profiles built in place, while loading goes through real files. A file that can be read only in
 * part must be refused with a message naming the exact place where reading stopped.
 */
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
  // Offset 7 acts as 2, since 7 mod 5 is 2. Offset -2 starts at 2^32 - 2, which is 4 mod 5 and
  // gives 50; the next sum, 2^32 - 1, gives 10, and the wrap to 0 gives 10 once more.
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
  // 50 datagrams per millisecond of the largest delay, plus 50: 400 * 50 + 50 = 20050. A profile
  // with no positive delay keeps just the 50.
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{10, -1, 400, 40}}, bytes), 20050u);
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{0}}, bytes), 50u);
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{-1, -5}}, bytes), 50u);
  // At most one datagram per 256 bytes of the queue.
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{60000}}, bytes), 262144u);
  // The delay asks for 60000 * 50 + 50 = 3000050, but 65536 / 256 allows only 256.
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{60000}}, 65536), 256u);
  // 100 / 256 is 0 in whole numbers, so the limit is held at 1 or more.
  EXPECT_EQ(defaultQueueLimit(DelayProfile{{60000}}, 100), 1u);
}

TEST(RelayProfile, LoadsAsRtpsimReadsAndRefusesWhatItWouldReadOnlyInPart) {
  test::TempDir dir;
  // Signs, tabs, and a carriage return before the newline are all accepted.
  test::writeFile(dir / "p.txt", "5 -1\n+7\t12 \r\n");
  DelayProfile profile;
  std::string message;
  ASSERT_TRUE(loadRelayProfile(dir / "p.txt", profile, message)) << message;
  EXPECT_EQ(profile.entries, (std::vector<std::int32_t>{5, -1, 7, 12}));

  // After the first byte no number holds, no more than the message shows
  // is read: a megabyte of zeros is never looked at.
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // after "PATH: "
  };
  // Columns count bytes from 1, a tab being one: in "+7\t12junk 9" the 12 fills columns 4 and 5,
  // so reading stops at 6. At most 40 bytes of the rest are quoted, with "..." only if more
  // follow. 2147483648 is one above the largest 32-bit entry and is refused from its first digit,
  // not clipped.
  const Case cases[] = {
      {"zeros after the numbers", "5 -1\n+7\t12junk 9\n" + std::string(1 << 20, '\0'),
       "profile not read to its end: P: stops at line 2, column 6: 'junk 9'"},
      {"a long rest", "5 " + std::string(1 << 17, 'x'),
       "profile not read to its end: P: stops at line 1, column 3: '" + std::string(40, 'x') +
           "...'"},
      {"the rest just fits", "5 " + std::string(40, 'x'),
       "profile not read to its end: P: stops at line 1, column 3: '" + std::string(40, 'x') + "'"},
      {"a number out of range", "5\n2147483648\n",
       "profile not read to its end: P: stops at line 2, column 1: '2147483648'"},
      {"only white space", " \n", "profile holds no entry: P: nothing but white space"},
      {"zeros first", std::string(3, '\0'),
       "profile holds no entry: P: stops at line 1, column 1: '\\x00\\x00\\x00'"},
  };
  for (const Case& c : cases) {
    test::writeFile(dir / "q.txt", c.text);
    profile.entries.clear();
    EXPECT_FALSE(loadRelayProfile(dir / "q.txt", profile, message)) << c.name;
    std::string expected = c.reason;
    // The folder is new for each run, so the reasons carry P in place of the path, and the real
    // one is put in here.
    expected.replace(expected.find(": P: "), 5, ": " + (dir / "q.txt") + ": ");
    EXPECT_EQ(message, expected) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
