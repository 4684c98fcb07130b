// The log of --log: one CSV row per segment, in sending order.
#pragma once

#include <string>

#include "playout/playout_engine.h"

namespace rtpsim::playout {

// "segment,firstFrame,frames,decidedAt,playoutDelay,lost,late,dropped,inserted\n"
std::string segmentLogHeader();

// One row and a newline: decidedAt (the arrival time that fixed the
// segment's playout delay, counted on past 2^32) and playoutDelay empty for
// a segment that takes no decision.
std::string segmentLogRow(const SegmentRow& row);

}  // namespace rtpsim::playout
