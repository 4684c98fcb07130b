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

// std::push_heap and std::pop_heap keep the greatest element on top.
bool arrivesLater(const InFlightFrame& a, const InFlightFrame& b) {
  return a.rcvTime != b.rcvTime ? a.rcvTime > b.rcvTime : a.order > b.order;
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
  const std::uint32_t b = order.heap.back().block;
  order.heap.pop_back();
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
  order.heap.push_back(
      InFlightFrame{fate.rcvTime, order.nextOrder++, fate.rtpTs, fate.rtpSeqNo, frame.n, b, words});
  std::push_heap(order.heap.begin(), order.heap.end(), arrivesLater);
}

bool nextArrival(ArrivalOrder& order, std::uint64_t until, RtpFrameRecord& record,
                 G192Frame& frame) {
  release(order);
  if (order.heap.empty() || order.heap.front().rcvTime > until) {
    return false;
  }
  // The frame moves to the back of the list, out of the heap, and stays
  // there until the next call.
  std::pop_heap(order.heap.begin(), order.heap.end(), arrivesLater);
  const InFlightFrame& f = order.heap.back();
  order.handedOut = true;
  frame = G192Frame{f.words, f.n};
  record = RtpFrameRecord{f.rcvTime, f.rtpSeqNo, f.rtpTs, &frame};
  return true;
}

std::size_t framesInFlight(const ArrivalOrder& order) {
  return order.heap.size() - (order.handedOut ? 1 : 0);
}

}  // namespace rtpsim
