// The arrival order of a stream read a second time: the frames in flight,
// handed on in the order in which they arrive, with ties in sending order.
//
// A frame that arrives at time t can leave once the packet slot whose
// sending time is at least t begins: every frame sent from then on arrives
// no earlier than t. So the stage holds only the frames in flight, as many
// as the largest delay spans packet slots, whatever the length of the
// stream. It needs arrival times that do not wrap past 2^32, and fewer than
// 2^32 arriving frames (which such arrival times imply).
//
// A frame's words are used where the caller put them (the reader's block)
// until keepInFlightWords, which copies those of the frames still in
// flight into the stage's own memory, so the caller may then reuse its
// own. Memory comes to about the frames sent within the largest delay. The
// second read's loop (netsim/pipeline.cpp) goes through the inline forms
// of arrival_order_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/types.h"

namespace rtpsim {

namespace detail {
struct ArrivalRing;
}

// A frame that arrives: its record fields and its words.
struct ArrivingFrame {
  std::uint32_t frameId = 0;
  std::uint32_t rcvTime = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  G192Frame frame;
};

struct ArrivalOrder {
  std::unique_ptr<detail::ArrivalRing> ring;  // set by startArrivalOrder

  ArrivalOrder();
  ArrivalOrder(const ArrivalOrder&) = delete;
  ArrivalOrder& operator=(const ArrivalOrder&) = delete;
  ~ArrivalOrder();
};

// Makes `order` ready for a stream of `slots` packet slots of
// `packetDuration` (20 or 40) under a profile whose largest entry is
// `largestEntry`. Throws std::bad_alloc when its memory cannot be had.
void startArrivalOrder(ArrivalOrder& order, std::uint32_t packetDuration, std::int32_t largestEntry,
                       std::uint64_t slots);

// Returns, for every entry of `profile`, the slots after its sending slot at
// whose start a frame that the entry delays may leave (0 for a lost one):
// a frame sent in slot p under entry e leaves at the start of slot p +
// slotsAhead[e], the first whose sending time is at least its arrival time.
std::vector<std::uint32_t> slotsAheadOfEntries(const ArrivalOrder& order,
                                               const DelayProfile& profile);

// Takes a frame of the slot whose arrivals were handed out last (of slot 0
// before any). Its words are used where they are until keepInFlightWords.
void addArrival(ArrivalOrder& order, const ArrivingFrame& frame);

// Copies the words of every frame still in flight that came since the last
// call, so that the memory they were in can be used again.
void keepInFlightWords(ArrivalOrder& order);

// Hands each frame that arrives no later than the start of packet slot
// `slot`, in arrival order (ties in sending order), to `deliver` as an
// RtpFrameRecord whose words stay valid during the call. Called with every
// slot in turn (or with a later one), and at the end with the largest
// number, for what is left.
void handOutArrivals(ArrivalOrder& order, std::uint64_t slot,
                     const std::function<void(const RtpFrameRecord&)>& deliver);

// Returns the number of frames in flight. Used by tests.
std::size_t framesInFlight(const ArrivalOrder& order);

}  // namespace rtpsim
