// Segments: the units a playout algorithm decides a playout delay for. A
// segment is a talkspurt (a maximal run of consecutive frameIds), or a run
// of at most N consecutive frames of one, a long talkspurt being cut every
// N frames from its start.
#pragma once

#include <cstdint>

#include "playout/playout_trace.h"

namespace rtpsim::playout {

// The start of a segment.
struct SegmentHead {
  std::uint64_t index = 0;  // from 0, in sending order
  std::uint32_t firstFrame = 0;
  bool startsTalkspurt = false;
  // The silence before it: its first frame's sending time less that of the
  // last frame of the segment before it, less one frame period (0 inside a
  // talkspurt). 0 without a segment before it.
  std::int64_t gap = 0;
};

class Segmenter {
 public:
  // `maxFrames` is N, or 0 for whole talkspurts.
  explicit Segmenter(std::uint64_t maxFrames = 0) : maxFrames_(maxFrames) {}

  // Takes the frames of the trace in sending order. Returns true when
  // `frame` starts a segment, whose head is then head().
  bool add(const SentFrame& frame) {
    const bool starts =
        segments_ == 0 || frame.startsTalkspurt || (maxFrames_ != 0 && inSegment_ == maxFrames_);
    if (starts) {
      start(frame);
    }
    ++inSegment_;
    lastSendTime_ = frame.sendTime;
    return starts;
  }

  // The segment of the frame last added.
  const SegmentHead& head() const { return head_; }

  // Talkspurts so far.
  std::uint64_t talkspurts() const { return talkspurts_; }

 private:
  void start(const SentFrame& frame);

  std::uint64_t maxFrames_;
  SegmentHead head_;
  std::uint64_t segments_ = 0;
  std::uint64_t talkspurts_ = 0;
  std::uint64_t inSegment_ = 0;
  std::int64_t lastSendTime_ = 0;
};

}  // namespace rtpsim::playout
