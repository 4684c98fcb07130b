#include "netsim/arrival_order.h"

#include <algorithm>
#include <cstring>

namespace rtpsim {

namespace {

// While few frames are in flight, small blocks keep the words that come and
// go within the processor's caches. Once more are needed, blocks are large
// enough for huge pages, since first touching that much fresh memory page by
// page costs more than the copies. Either holds several largest frames.
constexpr std::size_t kSmallBlockSize = std::size_t{1} << 18;
constexpr std::size_t kLargeBlockSize = kHugePageSize;
constexpr std::size_t kSmallBlocks = 8;

// The heap is 4-ary: with the largest delays nearly the whole stream is in
// flight, and four children to a node halve the levels that a frame passes,
// each a likely cache miss, against a binary heap. Keys are unique, since
// the sending order is part of them.
constexpr std::size_t kArity = 4;

void pushKey(std::vector<ArrivalKey>& heap, ArrivalKey item) {
  std::size_t i = heap.size();
  heap.push_back(item);
  while (i > 0) {
    const std::size_t parent = (i - 1) / kArity;
    if (heap[parent].key < item.key) {
      break;
    }
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = item;
}

ArrivalKey popKey(std::vector<ArrivalKey>& heap) {
  const ArrivalKey top = heap.front();
  const ArrivalKey last = heap.back();
  heap.pop_back();
  const std::size_t size = heap.size();
  if (size == 0) {
    return top;
  }
  std::size_t i = 0;
  for (;;) {
    const std::size_t first = kArity * i + 1;
    if (first >= size) {
      break;
    }
    std::size_t least = first;
    const std::size_t end = std::min(first + kArity, size);
    for (std::size_t c = first + 1; c < end; ++c) {
      if (heap[c].key < heap[least].key) {
        least = c;
      }
    }
    if (last.key < heap[least].key) {
      break;
    }
    heap[i] = heap[least];
    i = least;
  }
  heap[i] = last;
  return top;
}

// A block with room for `size` bytes, taken from the free ones or made.
std::uint32_t blockWithRoom(ArrivalOrder& order, std::size_t size) {
  if (!order.blocks.empty() &&
      order.blocks[order.current].size - order.blocks[order.current].used >= size) {
    return order.current;
  }
  if (!order.blocks.empty() && order.blocks[order.current].frames == 0) {
    // The current block is empty already: start it over.
    order.blocks[order.current].used = 0;
    return order.current;
  }
  if (order.freeBlocks.empty()) {
    const std::size_t blockSize =
        order.blocks.size() < kSmallBlocks ? kSmallBlockSize : kLargeBlockSize;
    order.blocks.push_back(InFlightBlock{allocateByteBlock(blockSize), blockSize, 0, 0});
    order.current = static_cast<std::uint32_t>(order.blocks.size() - 1);
  } else {
    order.current = order.freeBlocks.back();
    order.freeBlocks.pop_back();
    order.blocks[order.current].used = 0;
  }
  return order.current;
}

// Lets go of the frame handed out last.
void release(ArrivalOrder& order) {
  if (!order.handedOut) {
    return;
  }
  order.handedOut = false;
  order.freeFrames.push_back(order.heldFrame);
  const std::uint32_t b = order.frames[order.heldFrame].block;
  if (--order.blocks[b].frames == 0 && b != order.current) {
    order.freeBlocks.push_back(b);
  }
}

}  // namespace

void addArrival(ArrivalOrder& order, const FrameFate& fate, const G192Frame& frame) {
  release(order);
  const std::size_t size = 2 * std::size_t{frame.n};
  const std::uint32_t b = blockWithRoom(order, size);
  InFlightBlock& block = order.blocks[b];
  std::uint8_t* const words = block.bytes.get() + block.used;
  std::memcpy(words, frame.words, size);
  block.used += size;
  ++block.frames;
  std::uint32_t slot = 0;
  if (order.freeFrames.empty()) {
    slot = static_cast<std::uint32_t>(order.frames.size());
    order.frames.emplace_back();
  } else {
    slot = order.freeFrames.back();
    order.freeFrames.pop_back();
  }
  order.frames[slot] = InFlightFrame{fate.rtpTs, fate.rtpSeqNo, frame.n, b, words};
  pushKey(order.heap, ArrivalKey{std::uint64_t{fate.rcvTime} << 32 | order.nextOrder++, slot});
}

bool nextArrival(ArrivalOrder& order, std::uint64_t until, RtpFrameRecord& record,
                 G192Frame& frame) {
  release(order);
  if (order.heap.empty() || (order.heap.front().key >> 32) > until) {
    return false;
  }
  const ArrivalKey top = popKey(order.heap);
  const InFlightFrame& f = order.frames[top.frame];
  order.handedOut = true;
  order.heldFrame = top.frame;
  frame = G192Frame{f.words, f.n};
  record = RtpFrameRecord{static_cast<std::uint32_t>(top.key >> 32), f.rtpSeqNo, f.rtpTs, &frame};
  return true;
}

std::size_t framesInFlight(const ArrivalOrder& order) {
  return order.heap.size();
}

}  // namespace rtpsim
