/*
 * Drives a due-time queue through pushDue, nextDue and popDue, and checks what order datagrams
 * leave in and when a push is refused. Each datagram carries its index as its one byte, which
 * shows that payload and key stay together.
 */
#include "live/due_queue.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

QueuedDatagram datagram(std::int64_t due, std::uint64_t index) {
  return QueuedDatagram{due, index, {static_cast<std::uint8_t>(index)}};
}

TEST(DueQueue, GivesDatagramsByDueTimeThenOrderOfReceipt) {
  DueQueue queue{100, {}};
  const std::pair<std::int64_t, std::uint64_t> pushed[] = {{50, 0}, {10, 1}, {50, 2}, {30, 3},
                                                           {10, 4}, {70, 5}, {30, 6}, {50, 7}};
  for (const auto& [due, index] : pushed) {
    ASSERT_TRUE(pushDue(queue, datagram(due, index)));
  }
  std::vector<std::uint64_t> order;
  while (nextDue(queue) != nullptr) {
    // Copied out before popDue removes the datagram that nextDue points to.
    const std::int64_t due = nextDue(queue)->dueNs;
    QueuedDatagram d = popDue(queue);
    EXPECT_EQ(d.dueNs, due);
    EXPECT_EQ(d.bytes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(d.index)});
    order.push_back(d.index);
  }
  // Due 10 gives 1 and 4, due 30 gives 3 and 6, due 50 gives 0, 2 and 7.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 4, 3, 6, 0, 2, 7, 5}));
}

TEST(DueQueue, RefusesTheNewestBeyondTheLimit) {
  DueQueue queue{2, {}};
  EXPECT_TRUE(pushDue(queue, datagram(5, 0)));
  EXPECT_TRUE(pushDue(queue, datagram(9, 1)));
  // Due before both held datagrams, yet refused: a full queue displaces nothing.
  QueuedDatagram extra = datagram(1, 2);
  EXPECT_FALSE(pushDue(queue, std::move(extra)));
  EXPECT_EQ(queue.heap.size(), 2u);
  EXPECT_EQ(popDue(queue).index, 0u);
  EXPECT_TRUE(pushDue(queue, datagram(1, 3)));
  EXPECT_EQ(popDue(queue).index, 3u);
  EXPECT_EQ(popDue(queue).index, 1u);
  EXPECT_EQ(nextDue(queue), nullptr);

  DueQueue none{0, {}};
  EXPECT_FALSE(pushDue(none, datagram(1, 0)));
}

}  // namespace
}  // namespace rtpsim
