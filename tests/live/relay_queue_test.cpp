#include "live/relay_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

std::vector<std::uint8_t> bytesOf(std::size_t size, std::uint8_t value) {
  return std::vector<std::uint8_t>(size, value);
}

// Pops the datagram due first, checks its bytes and gives its room back.
std::uint64_t forward(RelayQueue& queue, std::size_t size) {
  const QueuedDatagram d = popDue(queue);
  EXPECT_EQ(queuedBytes(queue, d).size(), size) << "datagram " << d.index;
  for (const std::uint8_t b : queuedBytes(queue, d)) {
    EXPECT_EQ(b, static_cast<std::uint8_t>(d.index)) << "datagram " << d.index;
  }
  releaseDatagram(queue, d);
  return d.index;
}

TEST(RelayQueue, GivesDatagramsByDueTimeThenOrderOfReceipt) {
  RelayQueue queue;
  ASSERT_TRUE(prepareRelayQueue(queue, 100, 1000));
  const std::pair<std::int64_t, std::uint64_t> pushed[] = {{50, 0}, {10, 1}, {50, 2}, {30, 3},
                                                           {10, 4}, {70, 5}, {30, 6}, {50, 7}};
  for (const auto& [due, index] : pushed) {
    ASSERT_TRUE(pushDue(queue, due, index, bytesOf(index + 1, static_cast<std::uint8_t>(index))));
  }
  std::vector<std::uint64_t> order;
  for (std::int64_t due = 0; nextDue(queue) != nullptr;) {
    EXPECT_GE(nextDue(queue)->dueNs, due);
    due = nextDue(queue)->dueNs;
    const std::uint64_t index = nextDue(queue)->index;
    order.push_back(forward(queue, index + 1));
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 4, 3, 6, 0, 2, 7, 5}));
}

TEST(RelayQueue, RefusesTheNewestBeyondEitherLimit) {
  RelayQueue queue;
  ASSERT_TRUE(prepareRelayQueue(queue, 2, 100));
  EXPECT_TRUE(pushDue(queue, 5, 0, bytesOf(10, 0)));
  EXPECT_TRUE(pushDue(queue, 9, 1, bytesOf(10, 1)));
  EXPECT_FALSE(pushDue(queue, 1, 2, bytesOf(10, 2)));  // two in flight
  EXPECT_EQ(queuedCount(queue), 2u);
  EXPECT_EQ(forward(queue, 10), 0u);
  EXPECT_TRUE(pushDue(queue, 1, 3, bytesOf(80, 3)));  // up to the end of the ring
  EXPECT_EQ(forward(queue, 80), 3u);
  EXPECT_EQ(forward(queue, 10), 1u);
  EXPECT_EQ(nextDue(queue), nullptr);

  ASSERT_TRUE(prepareRelayQueue(queue, 10, 100));
  EXPECT_TRUE(pushDue(queue, 1, 0, bytesOf(60, 0)));
  EXPECT_FALSE(pushDue(queue, 1, 1, bytesOf(41, 1)));  // 101 bytes
  EXPECT_TRUE(pushDue(queue, 1, 2, bytesOf(40, 2)));
  EXPECT_FALSE(pushDue(queue, 1, 3, {}));  // even an empty one takes a byte
  EXPECT_FALSE(pushDue(queue, 1, 4, bytesOf(101, 4)));
}

TEST(RelayQueue, RoomComesBackInOrderOfReceiptAndAroundTheEnd) {
  // A ring of 100 bytes. The first datagram is held long: the room of those
  // after it comes back only once it has left.
  RelayQueue queue;
  ASSERT_TRUE(prepareRelayQueue(queue, 10, 100));
  ASSERT_TRUE(pushDue(queue, 100, 0, bytesOf(30, 0)));
  ASSERT_TRUE(pushDue(queue, 1, 1, bytesOf(30, 1)));
  ASSERT_TRUE(pushDue(queue, 2, 2, bytesOf(30, 2)));
  EXPECT_EQ(forward(queue, 30), 1u);
  EXPECT_EQ(forward(queue, 30), 2u);
  EXPECT_FALSE(pushDue(queue, 3, 3, bytesOf(20, 3)));  // 10 bytes at the end, none at the start
  ASSERT_TRUE(pushDue(queue, 3, 4, bytesOf(10, 4)));   // fills the ring
  EXPECT_FALSE(pushDue(queue, 3, 5, bytesOf(1, 5)));
  EXPECT_EQ(forward(queue, 10), 4u);
  EXPECT_FALSE(pushDue(queue, 3, 6, bytesOf(1, 6)));  // still behind the first
  EXPECT_EQ(forward(queue, 30), 0u);
  // Empty again: a datagram of the whole ring fits.
  ASSERT_TRUE(pushDue(queue, 3, 7, bytesOf(100, 7)));
  EXPECT_EQ(forward(queue, 100), 7u);

  // Around the end: 40 at 0 and 40 at 40; once the first has left, 30
  // bytes go to the start, as the 20 at the end cannot take them.
  ASSERT_TRUE(pushDue(queue, 1, 8, bytesOf(40, 8)));
  ASSERT_TRUE(pushDue(queue, 2, 9, bytesOf(40, 9)));
  EXPECT_EQ(forward(queue, 40), 8u);
  ASSERT_TRUE(pushDue(queue, 3, 10, bytesOf(30, 10)));
  EXPECT_FALSE(pushDue(queue, 4, 11, bytesOf(11, 11)));
  ASSERT_TRUE(pushDue(queue, 4, 12, bytesOf(10, 12)));
  EXPECT_EQ(forward(queue, 40), 9u);
  EXPECT_EQ(forward(queue, 30), 10u);
  EXPECT_EQ(forward(queue, 10), 12u);
  ASSERT_TRUE(pushDue(queue, 5, 13, bytesOf(0, 13)));
  EXPECT_EQ(forward(queue, 0), 13u);
}

TEST(RelayQueue, BytesSurviveLapsOfARingWhoseEmptiedStretchesGoBack) {
  // 60,000-byte datagrams through a ring of 3 MiB, 40 in flight, ten laps:
  // every stretch of 1 MiB empties and is given back many times, and is
  // written again after.
  RelayQueue queue;
  ASSERT_TRUE(prepareRelayQueue(queue, 100, 3 << 20));
  std::uint64_t next = 0;
  std::uint64_t expected = 0;
  for (int round = 0; round < 520; ++round) {
    while (queuedCount(queue) < 40) {
      ASSERT_TRUE(pushDue(queue, static_cast<std::int64_t>(next), next,
                          bytesOf(60000, static_cast<std::uint8_t>(next))))
          << next;
      ++next;
    }
    ASSERT_EQ(forward(queue, 60000), expected++);
  }
}

}  // namespace
}  // namespace rtpsim
