// The marker bit of each RTP packet of a packet file, decided as the packets
// come in file (arrival) order. The bit marks the first packet of a talk
// spurt (export/talk_spurt.h): the first packet sent, and a packet whose
// timestamp is more than one packet duration per sequence number after
// that of the packet sent just before it. Sending order is timestamp
// order (ties in file order), so a packet's bit is known only once every
// packet that could come before it in sending order is in: the caller says
// how far that is, with `settle(bound)`, a promise that no packet still to
// come has a timestamp below `bound`. Memory grows with the packets added
// and not yet settled, not with the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "export/talk_spurt.h"

namespace rtpsim {

namespace detail {
class SendingOrderQueue;
struct SendingSlots;
struct WaitingPacket;
}  // namespace detail

class MarkerPlanner {
 public:
  // The packet duration is the frame period times `mostFrames`, the most
  // frames a packet of the file holds.
  explicit MarkerPlanner(std::size_t mostFrames);

  // The next packet in file order, counted from 0: its timestamp (that of
  // its first frame) and its sequence number.
  void add(std::uint32_t ts, std::uint16_t seq);

  // Decides every packet added whose timestamp is at most `bound`, in
  // sending order, handing each one's index and bit to `decided`.
  // kEveryPacket settles all.
  static constexpr std::uint64_t kEveryPacket = UINT64_MAX;
  template <class Decided>
  void settle(std::uint64_t bound, Decided&& decided) {
    std::size_t index = 0;
    bool marker = false;
    while (nextSettled(bound, index, marker)) {
      decided(index, marker);
    }
  }

  // add for each of `packets`, in file order, then settle up to `bound`;
  // each decision is appended to `decided`, in sending order. A block at a
  // time is the cheap way to feed a whole file.
  struct Arriving {
    std::uint32_t ts = 0;
    std::uint16_t seq = 0;
  };
  struct Decision {
    std::size_t index = 0;
    bool marker = false;
  };
  void addAndSettle(std::span<const Arriving> packets, std::uint64_t bound,
                    std::vector<Decision>& decided);

  // The smallest timestamp of a packet added and not yet decided (there
  // must be one).
  std::uint32_t lowestPending() const;
  bool anyPending() const;

  // Whether a packet of timestamp `ts`, added now, would come before one
  // already decided in sending order, which would change that one's
  // successor's bit after the fact.
  bool comesBeforeDecided(std::uint32_t ts) const { return anyDecided_ && ts < lastTs_; }

  // Makes the packet duration the frame period times `mostFrames` from now
  // on. Returns false when a bit already decided would then be different
  // (a marker set with the shorter duration that the longer one clears).
  bool raiseMostFrames(std::size_t mostFrames);

  MarkerPlanner(const MarkerPlanner&) = delete;
  MarkerPlanner& operator=(const MarkerPlanner&) = delete;
  ~MarkerPlanner();

 private:
  // The next packet in sending order, if its timestamp is at most `bound`:
  // its index and bit.
  bool nextSettled(std::uint64_t bound, std::size_t& index, bool& marker);

  // The bit of `now`, the next packet in sending order.
  bool decide(const detail::WaitingPacket& now);

  // Moves the packets waiting in slots to the queue, for good.
  void leaveSlots();

  std::uint64_t duration_;
  std::uint64_t added_ = 0;
  std::unique_ptr<detail::SendingSlots> slots_;
  std::unique_ptr<detail::SendingOrderQueue> waiting_;
  bool anyDecided_ = false;
  std::uint32_t lastTs_ = 0;  // of the latest packet decided, in sending order
  std::uint16_t lastSeq_ = 0;
  // Of the bits set with a step of at least one sequence number, the one
  // with the smallest gap per step: the first a longer duration clears.
  bool anySet_ = false;
  SendingGap tightest_{0, 1};
};

// What a first pass over a file notes so that a second pass can hand a
// MarkerPlanner a block of kBlockPackets packets at a time and settle
// after each block as far as the rest of the file allows: for each block,
// the lowest timestamp of it and of every block after it. It holds one
// number a block.
class BlockBounds {
 public:
  static constexpr std::size_t kBlockPackets = 4096;

  // The timestamp of the next packet of the file, in file order.
  void note(std::uint32_t ts) {
    if (noted_++ % kBlockPackets == 0) {
      lowestFrom_.push_back(ts);
    }
    lowestFrom_.back() = std::min(lowestFrom_.back(), ts);
  }

  // Once every packet is noted.
  void finish() {
    for (std::size_t k = lowestFrom_.size(); k-- > 1;) {
      lowestFrom_[k - 1] = std::min(lowestFrom_[k - 1], lowestFrom_[k]);
    }
  }

  // Returns the bound to settle up to once the packets up to index `last`
  // (counted from 0, the last of its block or of the file) are added: the
  // lowest timestamp of the blocks after it, or kEveryPacket after the
  // last block.
  std::uint64_t after(std::size_t last) const {
    const std::size_t next = last / kBlockPackets + 1;
    return next < lowestFrom_.size() ? lowestFrom_[next] : MarkerPlanner::kEveryPacket;
  }

 private:
  std::size_t noted_ = 0;
  std::vector<std::uint32_t> lowestFrom_;
};

}  // namespace rtpsim
