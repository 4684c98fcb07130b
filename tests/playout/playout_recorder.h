// Runs the playout engine over traces written as tables, in memory, and
// records what the first algorithm plays: the periods and the log rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playout/playout_engine.h"
#include "playout/playout_trace.h"

namespace rtpsim::playout::test {

// One trace line: frameId and rcvTime (-1: lost); frames with the same
// packet number share an rtpSeqNo (by default each frame is its own packet).
struct Line {
  std::uint32_t frameId;
  std::int64_t rcvTime;
  int packet = -1;
};

inline std::vector<report::TraceFrame> traceFrames(const std::vector<Line>& lines) {
  std::vector<report::TraceFrame> frames;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    report::TraceFrame f;
    f.frameId = lines[k].frameId;
    f.rtpSeqNo = static_cast<std::uint16_t>(
        lines[k].packet >= 0 ? static_cast<std::size_t>(lines[k].packet) : k);
    f.rtpTs = 20 * lines[k].frameId;
    f.lost = lines[k].rcvTime < 0;
    f.rcvTime = f.lost ? 0 : static_cast<std::uint32_t>(lines[k].rcvTime);
    f.size = 33;
    frames.push_back(f);
  }
  return frames;
}

// A sink that gives each arrived frame the bytes "frame ID" and writes the
// timeline as words: "F7" frame 7 played, "E" an erasure, "C3" three
// concealment frames, "S2" two periods of silence.
class Recorder : public PlayoutSink {
 public:
  std::vector<std::string> periods;
  std::vector<SegmentRow> rows;
  std::vector<std::uint32_t> arrivals;  // frameIds in the order processed

  bool arrival(const SentFrame& frame, std::vector<std::uint8_t>& bytes, std::string&) override {
    arrivals.push_back(frame.frameId);
    const std::string name = std::to_string(frame.frameId);
    bytes.assign(name.begin(), name.end());
    return true;
  }
  bool period(const Period& p, std::string&) override {
    switch (p.kind) {
      case Period::Kind::frame:
        periods.push_back(std::string("F") + std::string(p.bytes.begin(), p.bytes.end()));
        break;
      case Period::Kind::erasure:
        periods.push_back("E");
        break;
      case Period::Kind::concealment:
        periods.push_back(std::string("C") + std::to_string(p.count));
        break;
      case Period::Kind::silence:
        periods.push_back(std::string("S") + std::to_string(p.count));
        break;
    }
    return true;
  }
  bool segment(const SegmentRow& row, std::string&) override {
    rows.push_back(row);
    return true;
  }
};

// Feeds `lines` to `engine` in order; every line must be one the playout takes.
inline void feed(PlayoutEngine& engine, const std::vector<Line>& lines) {
  SentFrames frames;
  std::string message;
  for (const report::TraceFrame& line : traceFrames(lines)) {
    SentFrame frame;
    ASSERT_EQ(frames.add(line, frame), "");
    ASSERT_TRUE(engine.add(frame, message)) << message;
  }
  ASSERT_TRUE(engine.finish(message)) << message;
}

}  // namespace rtpsim::playout::test
