// The trace as the playout buffer takes it: each sent frame with its
// sending time, its network delay and its arrival time, counted on past
// 2^32, and whether it starts a talkspurt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "report/trace_reader.h"

namespace rtpsim::playout {

// One data line of a trace, as the playout reads it.
struct SentFrame {
  std::uint64_t line = 0;  // its place among the data lines, from 0: the sending order
  std::uint32_t frameId = 0;
  std::int64_t sendTime = 0;  // 20 * frameId, never wrapped
  bool lost = false;
  // rcvTime - rtpTs modulo 2^32 as a signed number (the report's frame
  // delay); 0 when lost. At least -20: with two frames per packet the
  // second frame arrives with its packet, up to one period before its own
  // sending time.
  std::int32_t delay = 0;
  std::int64_t arrival = 0;      // sendTime + delay: rcvTime counted on past 2^32
  bool startsTalkspurt = false;  // the first line, or frameId not one above the line before
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  std::uint32_t rcvTime = 0;  // as the trace has it; 0 when lost
  std::uint32_t size = 0;     // the trace's size field: the word count divided by 8
};

// Turns the data lines of a trace, in order, into sent frames.
class SentFrames {
 public:
  // Returns an empty string with `frame` filled, or the reason the line
  // cannot be played out: a frameId that is not above the one before it,
  // an rtpTs other than 20 * frameId modulo 2^32, an arrival more than one
  // frame period before rtpTs.
  std::string add(const report::TraceFrame& line, SentFrame& frame);

 private:
  friend class PlayoutTrace;

  // add() without the reason: false for a line it refuses, which
  // refusal() then gives.
  bool take(const report::TraceFrame& line, SentFrame& frame);
  std::string refusal(const report::TraceFrame& line) const;

  std::uint64_t count_ = 0;
  std::uint32_t previousId_ = 0;
};

// A trace file read a block of lines at a time.
class PlayoutTrace {
 public:
  // Opens `path` ("-": standard input); fails with "cannot open trace file:
  // PATH: REASON".
  bool open(const std::string& path, std::string& message);

  // As report::TraceReader::next, with the frame's playout figures; a line
  // the playout refuses gives "malformed trace file: NAME:LINE: REASON".
  report::TraceReader::Step next(SentFrame& frame, std::string& message);

  // As next, for many lines at once: Step::frame with the next `count`
  // frames (1 to frames.size(), which must not be 0) at the front of
  // `frames`, as next would give them one by one; a fault after them comes
  // with the next call.
  report::TraceReader::Step next(std::span<SentFrame> frames, std::size_t& count,
                                 std::string& message);

 private:
  report::TraceFile file_;
  std::string name_;
  SentFrames frames_;
  // The lines read and not yet handed on: lines_[taken_] to lines_[read_].
  std::array<report::TraceFrame, 256> lines_;
  std::size_t taken_ = 0;
  std::size_t read_ = 0;
};

}  // namespace rtpsim::playout
