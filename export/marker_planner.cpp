/*
 * Settles each packet's marker bit by taking packets in sending order and comparing each with the
 * one settled just before it. Pending packets sit in a ring of slots, one per kFramePeriod of
 * timestamp, until one cannot be placed; then all move to a queue for good. Packets are numbered
 * by added_ as they arrive, and a bound says up to which timestamp they are settled. Decisions are
 * not revisited, so nothing sent before a settled packet may be added.
 */
#include "export/marker_planner.h"

#include "common/types.h"
#include "export/marker_planner_internal.h"

namespace rtpsim {

MarkerPlanner::MarkerPlanner(std::size_t mostFrames)
    : duration_(packetDuration(mostFrames)),
      slots_(std::make_unique<detail::SendingSlots>()),
      waiting_(std::make_unique<detail::SendingOrderQueue>()) {}

MarkerPlanner::~MarkerPlanner() = default;

void MarkerPlanner::leaveSlots() {
  detail::SendingSlots& slots = *slots_;
  for (std::uint64_t s = slots.low; s < slots.high; ++s) {
    const detail::SendingSlots::Slot& slot = slots.slots[s % detail::SendingSlots::kSlots];
    if (slot.used) {
      // The timestamp is rebuilt from the slot number, which is exact only for multiples of
      // kFramePeriod.
      waiting_->push({static_cast<std::uint32_t>(s * kFramePeriod), slot.seq, slot.index});
    }
  }
  slots_ = std::make_unique<detail::SendingSlots>();
  slots_->on = false;
}

void MarkerPlanner::add(std::uint32_t ts, std::uint16_t seq) {
  if (slots_->on) {
    if (slots_->place(ts, seq, added_)) {
      ++added_;
      return;
    }
    leaveSlots();
  }
  waiting_->push({ts, seq, added_++});
}

// Needs anyPending() to be true: the walk over the slots ends only at a used one.
std::uint32_t MarkerPlanner::lowestPending() const {
  if (slots_->on) {
    detail::SendingSlots& slots = *slots_;
    std::uint64_t s = slots.low;
    while (!slots.slots[s % detail::SendingSlots::kSlots].used) {
      ++s;
    }
    return static_cast<std::uint32_t>(s * kFramePeriod);
  }
  return waiting_->top().ts;
}

bool MarkerPlanner::anyPending() const {
  return slots_->on ? slots_->count > 0 : !waiting_->empty();
}

[[gnu::always_inline]] inline bool MarkerPlanner::decide(const detail::WaitingPacket& now) {
  bool marker = true;
  if (anyDecided_) {
    const SendingGap gap = sendingGap(now.ts, now.seq, lastTs_, lastSeq_);
    marker = startsTalkSpurt(gap, duration_);
    // Ticks per step are compared by cross-multiplying, so nothing is rounded: a gap of 50 ticks
    // over 2 steps replaces one of 30 over 1, as 50 * 1 < 30 * 2.
    if (marker && gap.steps > 0 &&
        (!anySet_ || gap.ticks * tightest_.steps < tightest_.ticks * gap.steps)) {
      anySet_ = true;
      tightest_ = gap;
    }
  }
  anyDecided_ = true;
  lastTs_ = now.ts;
  lastSeq_ = now.seq;
  return marker;
}

bool MarkerPlanner::nextSettled(std::uint64_t bound, std::size_t& index, bool& marker) {
  if (slots_->on) {
    std::uint64_t slot = 0;
    if (!slots_->next(bound / kFramePeriod, slot)) {
      return false;
    }
    const detail::SendingSlots::Slot taken = slots_->take(slot);
    marker = decide({static_cast<std::uint32_t>(slot * kFramePeriod), taken.seq, taken.index});
    index = static_cast<std::size_t>(taken.index);
    return true;
  }
  if (waiting_->empty() || waiting_->top().ts > bound) {
    return false;
  }
  const detail::WaitingPacket now = waiting_->top();
  waiting_->pop();
  marker = decide(now);
  index = static_cast<std::size_t>(now.index);
  return true;
}

void MarkerPlanner::addAndSettle(std::span<const Arriving> packets, std::uint64_t bound,
                                 std::vector<Decision>& decided) {
  if (slots_->on) {
    detail::SendingSlots& slots = *slots_;
    std::size_t k = 0;
    for (; k < packets.size() && slots.place(packets[k].ts, packets[k].seq, added_); ++k) {
      ++added_;
    }
    if (k == packets.size()) {
      // The slots up to the bound in turn, as next and take would walk
      // them, the cursor in locals (the aliasing rule).
      const std::uint64_t last = bound / kFramePeriod;
      // The bound is inclusive, hence the + 1, which cannot overflow as it is added only when last
      // is below high.
      const std::uint64_t end = last < slots.high ? last + 1 : slots.high;
      std::uint64_t count = slots.count;
      for (std::uint64_t s = slots.low; s < end; ++s) {
        detail::SendingSlots::Slot& slot = slots.slots[s % detail::SendingSlots::kSlots];
        if (slot.used) {
          slot.used = false;
          --count;
          decided.push_back(
              {static_cast<std::size_t>(slot.index),
               decide({static_cast<std::uint32_t>(s * kFramePeriod), slot.seq, slot.index})});
        }
      }
      slots.count = count;
      slots.low = std::max(slots.low, end);
      slots.walked = true;
      return;
    }
    // The first k packets are placed and counted in added_, so they move with the slots; only the
    // remainder is pushed below, numbered on from there.
    leaveSlots();
    packets = packets.subspan(k);
  }
  waiting_->pushAll(packets, added_);
  added_ += packets.size();
  waiting_->takeUpTo(bound, [&](const detail::WaitingPacket& packet) {
    decided.push_back({static_cast<std::size_t>(packet.index), decide(packet)});
  });
}

// Returns false when the tightest gap that set a bit would not set it under the longer duration,
// as a bit already given out would change; duration_ then stays as it was.
bool MarkerPlanner::raiseMostFrames(std::size_t mostFrames) {
  const std::uint64_t duration = packetDuration(mostFrames);
  if (duration <= duration_) {
    return true;
  }
  if (anySet_ && !startsTalkSpurt(tightest_, duration)) {
    return false;
  }
  duration_ = duration;
  return true;
}

}  // namespace rtpsim
