#include "export/marker_planner.h"

#include "common/types.h"
#include "export/marker_planner_internal.h"

namespace rtpsim {

MarkerPlanner::MarkerPlanner(std::size_t mostFrames)
    : duration_(std::uint64_t{kFramePeriod} * mostFrames),
      waiting_(std::make_unique<detail::SendingOrderQueue>()) {}

MarkerPlanner::~MarkerPlanner() = default;

void MarkerPlanner::add(std::uint32_t ts, std::uint16_t seq) {
  waiting_->push({ts, seq, added_++});
}

std::uint32_t MarkerPlanner::lowestPending() const {
  return waiting_->top().ts;
}

bool MarkerPlanner::anyPending() const {
  return !waiting_->empty();
}

bool MarkerPlanner::decide(const detail::WaitingPacket& now) {
  bool marker = true;
  if (anyDecided_) {
    // The gap is taken modulo 2^32, as the timestamps are: sending order
    // puts `now` at or after the packet before it.
    const std::uint64_t gap = std::uint32_t{now.ts - lastTs_};
    const std::uint64_t steps = static_cast<std::uint16_t>(now.seq - lastSeq_);
    marker = gap > steps * duration_;
    if (marker && steps > 0 && (!anySet_ || gap * tightestSteps_ < tightestGap_ * steps)) {
      anySet_ = true;
      tightestGap_ = gap;
      tightestSteps_ = steps;
    }
  }
  anyDecided_ = true;
  lastTs_ = now.ts;
  lastSeq_ = now.seq;
  return marker;
}

bool MarkerPlanner::nextSettled(std::uint64_t bound, std::size_t& index, bool& marker) {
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
  waiting_->pushAll(packets, added_);
  added_ += packets.size();
  waiting_->takeUpTo(bound, [&](const detail::WaitingPacket& packet) {
    decided.push_back({static_cast<std::size_t>(packet.index), decide(packet)});
  });
}

bool MarkerPlanner::raiseMostFrames(std::size_t mostFrames) {
  const std::uint64_t duration = std::uint64_t{kFramePeriod} * mostFrames;
  if (duration <= duration_) {
    return true;
  }
  if (anySet_ && tightestGap_ <= tightestSteps_ * duration) {
    return false;
  }
  duration_ = duration;
  return true;
}

}  // namespace rtpsim
