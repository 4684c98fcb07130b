// The datagrams a relay holds until they are due: ordered by due time, ties
// in order of receipt, with a bound on how many it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtpsim {

struct QueuedDatagram {
  std::int64_t dueNs = 0;   // when to forward it, on the monotonic clock
  std::uint64_t index = 0;  // its place in the order of receipt
  std::vector<std::uint8_t> bytes;
};

// A binary heap over `heap` whose top is the datagram due first.
struct DueQueue {
  std::size_t limit = 0;  // the most datagrams it holds
  std::vector<QueuedDatagram> heap;
};

// Adds `datagram`, unless the queue already holds `limit` datagrams: then it
// returns false and leaves both as they were (the newest is the one that
// does not fit).
bool pushDue(DueQueue& queue, QueuedDatagram&& datagram);

// The datagram due first, or nullptr when the queue is empty.
const QueuedDatagram* nextDue(const DueQueue& queue);

// Removes the datagram due first (the queue must not be empty) and returns it.
QueuedDatagram popDue(DueQueue& queue);

}  // namespace rtpsim
