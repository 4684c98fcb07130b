#include "playout/playout_trace.h"

#include <algorithm>

#include "base/error_message.h"
#include "common/types.h"
#include "report/receiver_report.h"

namespace rtpsim::playout {

std::string SentFrames::refusal(const report::TraceFrame& line) const {
  if (count_ > 0 && line.frameId <= previousId_) {
    return "frameId " + std::to_string(line.frameId) + " is not above the " +
           std::to_string(previousId_) + " of the line before it";
  }
  if (line.rtpTs != static_cast<std::uint32_t>(std::uint64_t{kFramePeriod} * line.frameId)) {
    return "rtpTs " + std::to_string(line.rtpTs) + " is not 20 times frameId " +
           std::to_string(line.frameId) + " (modulo 2^32)";
  }
  return "rcvTime " + std::to_string(line.rcvTime) +
         " is more than one frame period before rtpTs " + std::to_string(line.rtpTs);
}

inline bool SentFrames::take(const report::TraceFrame& line, SentFrame& frame) {
  // The playout places every frame at 20 * frameId, as rtpsim sends it.
  const std::uint64_t sendTime = std::uint64_t{kFramePeriod} * line.frameId;
  const std::int32_t delay = line.lost ? 0 : report::frameDelay(line);
  if ((count_ > 0 && line.frameId <= previousId_) ||
      line.rtpTs != static_cast<std::uint32_t>(sendTime) ||
      delay < -static_cast<std::int32_t>(kFramePeriod)) {
    return false;
  }
  frame.line = count_;
  frame.frameId = line.frameId;
  frame.sendTime = static_cast<std::int64_t>(sendTime);
  frame.lost = line.lost;
  frame.delay = delay;
  frame.arrival = frame.sendTime + delay;
  frame.startsTalkspurt = count_ == 0 || line.frameId != previousId_ + 1;
  frame.rtpSeqNo = line.rtpSeqNo;
  frame.rtpTs = line.rtpTs;
  frame.rcvTime = line.rcvTime;
  frame.size = line.size;
  ++count_;
  previousId_ = line.frameId;
  return true;
}

std::string SentFrames::add(const report::TraceFrame& line, SentFrame& frame) {
  return take(line, frame) ? std::string() : refusal(line);
}

bool PlayoutTrace::open(const std::string& path, std::string& message) {
  name_ = displayPath(path, true);
  return file_.open(path, message);
}

report::TraceReader::Step PlayoutTrace::next(SentFrame& frame, std::string& message) {
  std::size_t count = 0;
  return next(std::span(&frame, 1), count, message);
}

report::TraceReader::Step PlayoutTrace::next(std::span<SentFrame> frames, std::size_t& count,
                                             std::string& message) {
  count = 0;
  if (taken_ == read_) {
    taken_ = 0;
    read_ = 0;
    const report::TraceReader::Step step = file_.next(lines_, read_, message);
    if (step != report::TraceReader::Step::frame) {
      read_ = 0;
      return step;
    }
  }
  // The cursors and the reader's state in locals, which the frames' 64-bit
  // fields cannot be taken to change (the aliasing rule).
  const std::size_t n = std::min(frames.size(), read_ - taken_);
  SentFrames sent = frames_;
  std::size_t taken = taken_;
  std::size_t k = 0;
  while (k < n && sent.take(lines_[taken], frames[k])) {
    ++k;
    ++taken;
  }
  frames_ = sent;
  taken_ = taken;
  count = k;
  if (count > 0) {
    return report::TraceReader::Step::frame;
  }
  // The line refused stays in hand, to be refused again by a later call.
  // Every line after the header is a data line (the reader refuses empty
  // ones), and every one before it was taken.
  message = fileFault("malformed trace file", name_ + ":" + std::to_string(frames_.count_ + 2),
                      frames_.refusal(lines_[taken_]));
  return report::TraceReader::Step::fault;
}

}  // namespace rtpsim::playout
