// A second, independent playout: the rule, each algorithm, the timeline and
// the optimum written out again from their definitions, plainly and slowly
// (every estimate that needs the past works it out again from all the
// delays so far, every segment is looked at on every arrival, the optimum
// is summed a segment at a time over all pairs of points). It shares no
// code with the program, so that the differential test can hold one
// against the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtpsim::playout::oracle {

// One data line of a trace, with the G.192 frame it carries.
struct Frame {
  std::int64_t id = 0;
  bool lost = false;
  std::int64_t delay = 0;    // rcvTime - rtpTs as a signed 32-bit difference
  std::int64_t arrival = 0;  // 20 * id + delay
  std::string g192;          // sync word, word count, words
};

// The data lines of `trace` (the text of a trace file), each given its
// frame from `stream` (the G.192 input of the run, frame k being frameId k).
std::vector<Frame> readTrace(const std::string& trace, const std::string& stream);

// An algorithm as the command line names it: "fixed:D", "ewma",
// "ewma-fast", "min", "spike", "percentile:Q,W".
struct Algorithm {
  std::string name;
  double spikeThreshold = 100;
  double spikeEnd = 8;
};

struct Figures {
  std::uint64_t framesSent = 0;
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t inserted = 0;
  std::uint64_t segments = 0;  // decided
  std::optional<double> meanPlayoutDelay;
  std::optional<std::int64_t> maxPlayoutDelay;
};

struct Playout {
  Figures figures;
  std::string log;     // the CSV of --log, header included
  std::string stream;  // the decoder stream of -o
};

// Plays `frames` out with `algorithm`, segments of at most `segmentFrames`
// frames (0: whole talkspurts), erasures with the last good word count when
// `erasureSame`.
Playout play(const std::vector<Frame>& frames, const Algorithm& algorithm,
             std::uint64_t segmentFrames, bool erasureSame);

// The optimum's vertices, (late frames, mean playout delay).
struct Optimum {
  std::vector<std::pair<std::uint64_t, double>> vertices;
  // The mean playout delay at `late` late frames: linear between vertices,
  // the last one's beyond it; none without vertices.
  std::optional<double> meanAt(double late) const;
};

Optimum optimum(const std::vector<Frame>& frames, std::uint64_t segmentFrames);

}  // namespace rtpsim::playout::oracle
