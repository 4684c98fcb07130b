// The packets of a trace: consecutive lines with the same rtpSeqNo, each
// with the time its slot started, when it arrived, and whether it arrived
// out of order; and the order in which they arrived, found in one pass in
// sending order while holding only the packets still in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

struct TracePacket {
  std::size_t frameCount = 0;
  std::uint16_t seq = 0;
  bool lost = false;
  std::uint32_t rcvTime = 0;  // 0 when lost
  // The start of its slot: the timestamp of its first frame, one frame
  // period earlier when that frame is the second of a two-frame slot (an
  // odd frameId, after an empty frame). Counted on past 2^32 from the first
  // packet's value, so that times keep growing across the wrap of the clock.
  std::int64_t sendTime = 0;
  std::int32_t delay =
      0;  // network delay: rcvTime - start of slot, modulo 2^32 signed; 0 when lost
  std::int32_t transit = 0;  // rcvTime - timestamp of its first frame, as RFC 3550 takes it
  bool reordered = false;    // arrived after a packet sent later than it
};

// The slot start of a packet whose first line is `first`: its timestamp,
// one frame period earlier when, with two frames per packet, it is
// the second frame of its slot (an odd frameId).
inline std::uint32_t slotStart(const TraceFrame& first, std::uint32_t framesPerPacket) {
  const bool secondOfSlot = framesPerPacket == 2 && first.frameId % 2 == 1;
  return first.rtpTs - (secondOfSlot ? kFramePeriod : 0);
}

// A difference of two times that count modulo 2^32, as a signed 32-bit
// number: right whenever the true difference is that small.
inline std::int32_t wrappedDifference(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<std::int32_t>(later - earlier);
}

namespace detail {
struct ArrivalCalendar;
}

// The arrival order of the arrived packets, given one at a time in sending
// order: by arrival time (sendTime + delay, counted on past 2^32), packets
// that arrive together in sending order.
//
// A packet's place is final once no packet still to come can arrive before
// it. Packets given later are taken to arrive no earlier than the sending
// time of the newest packet plus the smallest delay seen (less when that is
// negative); a packet breaks that when it arrives before a packet already
// handed on, and broken() then says so: the order handed on is no longer
// the true one, and the caller starts again holding every packet to the
// end (holdAll). Memory comes to the packets in flight. The report's frame
// loop goes through the inline forms of trace_packets_internal.h.
class ArrivalOrder {
 public:
  struct Arrival {
    std::uint64_t index;  // in sending order, from 0
    std::int64_t at;      // arrival time
    std::int32_t transit;
    bool reordered;  // a packet sent after it arrived before it
  };

  explicit ArrivalOrder(bool holdAll);
  ~ArrivalOrder();
  ArrivalOrder(const ArrivalOrder&) = delete;
  ArrivalOrder& operator=(const ArrivalOrder&) = delete;

  // Adds packet `index` (each one greater than the last), sent at
  // `sendTime`; `arrived` is false for a lost one, which only moves the
  // time on. Arrivals whose place is now final are appended to `ready` in
  // arrival order.
  void add(std::uint64_t index, std::int64_t sendTime, bool arrived, std::int32_t delay,
           std::int32_t transit, std::vector<Arrival>& ready);

  // Hands on every arrival still held, in order.
  void finish(std::vector<Arrival>& ready);

  bool broken() const;

  // The state, for the inline forms.
  detail::ArrivalCalendar& calendar() { return *calendar_; }

 private:
  std::unique_ptr<detail::ArrivalCalendar> calendar_;
};

}  // namespace rtpsim::report
