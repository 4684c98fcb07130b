#include "live/due_queue.h"

#include <algorithm>

namespace rtpsim {

namespace {

// The heap functions keep the greatest element on top; "greater" here is
// "due earlier", and of two due at once, the one received first.
bool dueLater(const QueuedDatagram& a, const QueuedDatagram& b) {
  return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.index > b.index;
}

}  // namespace

bool pushDue(DueQueue& queue, QueuedDatagram&& datagram) {
  if (queue.heap.size() >= queue.limit) {
    return false;
  }
  queue.heap.push_back(std::move(datagram));
  std::push_heap(queue.heap.begin(), queue.heap.end(), dueLater);
  return true;
}

const QueuedDatagram* nextDue(const DueQueue& queue) {
  return queue.heap.empty() ? nullptr : &queue.heap.front();
}

QueuedDatagram popDue(DueQueue& queue) {
  std::pop_heap(queue.heap.begin(), queue.heap.end(), dueLater);
  QueuedDatagram datagram = std::move(queue.heap.back());
  queue.heap.pop_back();
  return datagram;
}

}  // namespace rtpsim
