/*
 * Places frames one after another on the playout timeline, with end_ carrying the end of the last
 * period played between calls.
 */
#include "playout/timeline.h"

#include "common/types.h"

namespace rtpsim::playout {

TimelineStep Timeline::play(std::int64_t due, bool lost, std::int64_t arrival) {
  if (!started_) {
    started_ = true;
    end_ = due;
  }
  TimelineStep step;
  if (due < end_) {
    step.frame = TimelineStep::Frame::notPlayed;
    return step;
  }
  // With end_ at 100 and due at 140, two periods come before the frame.
  step.periodsBefore = static_cast<std::uint64_t>((due - end_) / kFramePeriod);
  step.frame = lost            ? TimelineStep::Frame::lost
               : arrival > due ? TimelineStep::Frame::late
                               : TimelineStep::Frame::played;
  end_ = due + kFramePeriod;
  return step;
}

}  // namespace rtpsim::playout
