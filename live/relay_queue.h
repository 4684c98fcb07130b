// The datagrams a relay holds until they are due, in memory taken once at
// the start: no datagram allocates, so a flood or a shortage of memory can
// only fill the queue, never end the run.
//
// The bytes of the datagrams lie in one ring, in order of receipt, each in
// one piece; their room is given back in that order too, once every
// datagram received before has left. So the ring must hold what arrives
// within the largest delay: at R datagrams a second of S bytes and a
// largest delay of D seconds, R × D × S bytes. A datagram that finds the
// ring without room for it, or `limit` datagrams queued, is refused. The
// order of due times is a binary heap beside it (ties in order of receipt).
//
// The ring is mapped memory that the system provides as it is first
// written, and each stretch of 1 MiB that no datagram holds any more goes
// back to it (apart from the one being written), so that the memory
// resident follows the bytes in flight, not the ring's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rtpsim {

// One queued datagram, as the heap orders it.
struct QueuedDatagram {
  std::int64_t dueNs = 0;   // when to forward it, on the monotonic clock
  std::uint64_t index = 0;  // its place in the order of receipt
  std::size_t slot = 0;     // its place in `slots`
};

// Where a queued datagram's bytes lie in the ring.
struct RingSlot {
  std::size_t offset = 0;
  std::uint32_t size = 0;
  bool left = false;  // forwarded; its room goes back once those before it went
};

// Anonymous memory mapped for the ring, unmapped with it.
struct MappedRing {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;

  MappedRing() = default;
  MappedRing(const MappedRing&) = delete;
  MappedRing& operator=(const MappedRing&) = delete;
  MappedRing(MappedRing&& other) noexcept;
  MappedRing& operator=(MappedRing&& other) noexcept;
  ~MappedRing();
};

struct RelayQueue {
  std::size_t limit = 0;  // the most datagrams held
  MappedRing ring;
  std::size_t ringSize = 0;
  std::vector<std::uint32_t> holders;  // per stretch of the ring: the slots with bytes in it
  std::size_t head = 0;                // where the next datagram's bytes go (at most ringSize)
  std::vector<RingSlot> slots;         // a ring of `limit` slots, in order of receipt
  std::size_t firstSlot = 0;           // the oldest slot still held
  std::size_t slotCount = 0;           // slots held, the left ones among them
  std::vector<QueuedDatagram> heap;    // room for `limit`
};

// A queue of at most `limit` datagrams (1 or more) whose bytes take at most
// `bytes` in all. Returns false when the memory cannot be had.
bool prepareRelayQueue(RelayQueue& queue, std::size_t limit, std::size_t bytes);

// Copies `bytes` in and queues it to be due at `dueNs`; false (the queue
// unchanged) when it holds `limit` datagrams or its ring has no room.
bool pushDue(RelayQueue& queue, std::int64_t dueNs, std::uint64_t index,
             std::span<const std::uint8_t> bytes);

// The datagram due first, or nullptr when none is queued.
const QueuedDatagram* nextDue(const RelayQueue& queue);

// Takes the datagram due first (one must be queued) out of the order of due
// times; its bytes stay until it is released.
QueuedDatagram popDue(RelayQueue& queue);

// The bytes of a datagram popped and not yet released.
std::span<const std::uint8_t> queuedBytes(const RelayQueue& queue, const QueuedDatagram& datagram);

// Gives a popped datagram's room back (at once, or when those received
// before it are released).
void releaseDatagram(RelayQueue& queue, const QueuedDatagram& datagram);

// The datagrams queued and not yet popped.
inline std::size_t queuedCount(const RelayQueue& queue) {
  return queue.heap.size();
}

}  // namespace rtpsim
