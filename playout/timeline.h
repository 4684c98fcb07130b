// The playout timeline of one algorithm: frames played in sending order,
// one frame period each, from the first frame of the first decided
// segment. Frame j of segment k falls due at t_j + D_k.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace rtpsim::playout {

// What the timeline does at one frame.
struct TimelineStep {
  enum class Frame {
    notPlayed,  // due before the previous frame has finished: dropped if it arrived
    played,     // in time
    late,       // arrived after it fell due: an erasure
    lost,       // never arrived: an erasure
  };
  // Periods played before the frame: silence when it starts a talkspurt,
  // concealment frames inside one (the playout delay rose).
  std::uint64_t periodsBefore = 0;
  Frame frame = Frame::played;
};

class Timeline {
 public:
  // Starts the timeline at the due time of its first frame: E, the end of
  // the last period played, is that time.
  void start(std::int64_t due) { end_ = due; }

  // Plays the next frame in sending order, due at `due`; `arrival` counts
  // only when it is not lost. A frame due before E is not played;
  // otherwise the (due - E) / 20 periods before it are, and E becomes due
  // + 20.
  TimelineStep play(std::int64_t due, bool lost, std::int64_t arrival) {
    TimelineStep step;
    if (due < end_) {
      step.frame = TimelineStep::Frame::notPlayed;
      return step;
    }
    step.periodsBefore = static_cast<std::uint64_t>((due - end_) / kFramePeriod);
    step.frame = lost            ? TimelineStep::Frame::lost
                 : arrival > due ? TimelineStep::Frame::late
                                 : TimelineStep::Frame::played;
    end_ = due + kFramePeriod;
    return step;
  }

  // Plays the next `count` frames in sending order when each falls due as
  // the period before it ends, the first at E: as play() does, none is
  // dropped or has periods before it, and E moves on `count` periods.
  void playOnTime(std::uint64_t count) { end_ += static_cast<std::int64_t>(count) * kFramePeriod; }

 private:
  std::int64_t end_ = 0;  // E
};

}  // namespace rtpsim::playout
