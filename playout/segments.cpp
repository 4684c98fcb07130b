/*
 * Opens a segment for Segmenter::add(), which updates lastSendTime_ only afterwards.
 */
#include "playout/segments.h"

#include "common/types.h"

namespace rtpsim::playout {

void Segmenter::start(const SentFrame& frame) {
  head_.index = segments_;
  head_.firstFrame = frame.frameId;
  head_.startsTalkspurt = frame.startsTalkspurt;
  // Last frame sent at 100, this one at 180: the gap is 60.
  head_.gap = segments_ > 0 ? frame.sendTime - lastSendTime_ - kFramePeriod : 0;
  ++segments_;
  talkspurts_ += frame.startsTalkspurt ? 1 : 0;
  inSegment_ = 0;
}

}  // namespace rtpsim::playout
