/*
 * Builds the segment log's CSV text, a header line and one line per segment, and leaves the
 * writing to the caller.
 */
#include "playout/segment_log.h"

namespace rtpsim::playout {

namespace {

// An empty field keeps a missing value apart from a real 0.
std::string optionalNumber(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "";
}

}  // namespace

std::string segmentLogHeader() {
  return "segment,firstFrame,frames,decidedAt,playoutDelay,lost,late,dropped,inserted\n";
}

// The fields must stay in the order segmentLogHeader() names them.
std::string segmentLogRow(const SegmentRow& row) {
  return std::to_string(row.segment) + "," + std::to_string(row.firstFrame) + "," +
         std::to_string(row.frames) + "," + optionalNumber(row.decidedAt) + "," +
         optionalNumber(row.playoutDelay) + "," + std::to_string(row.lost) + "," +
         std::to_string(row.late) + "," + std::to_string(row.dropped) + "," +
         std::to_string(row.inserted) + "\n";
}

}  // namespace rtpsim::playout
