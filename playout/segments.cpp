#include "playout/segments.h"

#include "common/types.h"

namespace rtpsim::playout {

bool Segmenter::add(const SentFrame& frame) {
  const bool starts =
      segments_ == 0 || frame.startsTalkspurt || (maxFrames_ != 0 && inSegment_ == maxFrames_);
  if (starts) {
    head_.index = segments_;
    head_.firstFrame = frame.frameId;
    head_.startsTalkspurt = frame.startsTalkspurt;
    head_.gap = segments_ > 0 ? frame.sendTime - lastSendTime_ - kFramePeriod : 0;
    ++segments_;
    talkspurts_ += frame.startsTalkspurt ? 1 : 0;
    inSegment_ = 0;
  }
  ++inSegment_;
  lastSendTime_ = frame.sendTime;
  return starts;
}

}  // namespace rtpsim::playout
