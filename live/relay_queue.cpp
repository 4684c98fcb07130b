#include "live/relay_queue.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace rtpsim {

namespace {

// The stretches of the ring given back to the system when they empty.
constexpr std::size_t kStretch = std::size_t{1} << 20;

// The stretches the bytes of `slot` lie in: [first, last].
std::pair<std::size_t, std::size_t> stretchesOf(const RingSlot& slot) {
  const std::size_t end = slot.offset + std::max<std::size_t>(slot.size, 1);
  return {slot.offset / kStretch, (end - 1) / kStretch};
}

// The heap functions keep the greatest element on top; "greater" here is
// "due earlier", and of two due at once, the one received first.
bool dueLater(const QueuedDatagram& a, const QueuedDatagram& b) {
  return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.index > b.index;
}

// Where `size` bytes (1 or more) can go in one piece, or false when
// nowhere. The bytes held run from the oldest slot's offset to `head`, over
// the end of the ring when head is below it; what is left at the end when
// a datagram goes back to the start is skipped. Every slot takes a byte at
// least, so that head and tail meet only when the ring is full.
bool placeBytes(const RelayQueue& queue, std::size_t size, std::size_t& offset) {
  offset = 0;
  if (queue.slotCount == 0) {
    return size <= queue.ringSize;
  }
  const std::size_t tail = queue.slots[queue.firstSlot].offset;
  if (queue.head > tail) {
    if (queue.ringSize - queue.head >= size) {
      offset = queue.head;
      return true;
    }
    return tail >= size;
  }
  offset = queue.head;
  return queue.head < tail && tail - queue.head >= size;
}

}  // namespace

MappedRing::MappedRing(MappedRing&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), size(std::exchange(other.size, 0)) {}

MappedRing& MappedRing::operator=(MappedRing&& other) noexcept {
  if (this != &other) {
    if (bytes != nullptr) {
      ::munmap(bytes, size);
    }
    bytes = std::exchange(other.bytes, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

MappedRing::~MappedRing() {
  if (bytes != nullptr) {
    ::munmap(bytes, size);
  }
}

bool prepareRelayQueue(RelayQueue& queue, std::size_t limit, std::size_t bytes) {
  queue = RelayQueue();
  queue.limit = limit;
  queue.ringSize = bytes;
  // No swap is set aside for it: its pages exist only once written.
  void* ring = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (ring == MAP_FAILED) {
    return false;
  }
  queue.ring.bytes = static_cast<std::uint8_t*>(ring);
  queue.ring.size = bytes;
  queue.holders.assign((bytes + kStretch - 1) / kStretch, 0);
  // A datagram forwarded keeps its slot while one received before it is
  // still queued; twice the limit leaves room for that.
  queue.slots.resize(2 * limit);
  queue.heap.reserve(limit);
  return true;
}

bool pushDue(RelayQueue& queue, std::int64_t dueNs, std::uint64_t index,
             std::span<const std::uint8_t> bytes) {
  std::size_t offset = 0;
  const std::size_t room = std::max<std::size_t>(bytes.size(), 1);
  if (queue.heap.size() >= queue.limit || queue.slotCount == queue.slots.size() ||
      !placeBytes(queue, room, offset)) {
    return false;
  }
  if (!bytes.empty()) {
    std::memcpy(queue.ring.bytes + offset, bytes.data(), bytes.size());
  }
  queue.head = offset + room;
  const std::size_t slot = (queue.firstSlot + queue.slotCount) % queue.slots.size();
  queue.slots[slot] = RingSlot{offset, static_cast<std::uint32_t>(bytes.size()), false};
  ++queue.slotCount;
  const auto [first, last] = stretchesOf(queue.slots[slot]);
  for (std::size_t k = first; k <= last; ++k) {
    ++queue.holders[k];
  }
  queue.heap.push_back(QueuedDatagram{dueNs, index, slot});
  std::push_heap(queue.heap.begin(), queue.heap.end(), dueLater);
  return true;
}

const QueuedDatagram* nextDue(const RelayQueue& queue) {
  return queue.heap.empty() ? nullptr : &queue.heap.front();
}

QueuedDatagram popDue(RelayQueue& queue) {
  std::pop_heap(queue.heap.begin(), queue.heap.end(), dueLater);
  const QueuedDatagram datagram = queue.heap.back();
  queue.heap.pop_back();
  return datagram;
}

std::span<const std::uint8_t> queuedBytes(const RelayQueue& queue, const QueuedDatagram& datagram) {
  const RingSlot& slot = queue.slots[datagram.slot];
  return {queue.ring.bytes + slot.offset, slot.size};
}

void releaseDatagram(RelayQueue& queue, const QueuedDatagram& datagram) {
  queue.slots[datagram.slot].left = true;
  while (queue.slotCount != 0 && queue.slots[queue.firstSlot].left) {
    const auto [first, last] = stretchesOf(queue.slots[queue.firstSlot]);
    for (std::size_t k = first; k <= last; ++k) {
      // A stretch no datagram holds goes back, unless the next one is
      // written into it: its contents are never read again.
      if (--queue.holders[k] == 0 && k != queue.head / kStretch) {
        ::madvise(queue.ring.bytes + k * kStretch,
                  std::min(kStretch, queue.ringSize - k * kStretch), MADV_DONTNEED);
      }
    }
    queue.firstSlot = (queue.firstSlot + 1) % queue.slots.size();
    --queue.slotCount;
  }
  if (queue.slotCount == 0) {
    queue.head = 0;
  }
}

}  // namespace rtpsim
