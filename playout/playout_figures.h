// The figures of a playout run, as text for a reader or as one JSON object:
// one algorithm's, or with --compare every algorithm's against the
// optimum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "playout/optimum_hull.h"
#include "playout/playout_engine.h"

namespace rtpsim::playout {

struct AlgorithmFigures {
  std::string algorithm;  // its name, as algorithmName gives it
  PlayoutCounts counts;
};

// A vertex of the optimum.
struct OptimumPoint {
  std::uint64_t late = 0;
  std::optional<double> lateRate;  // late / sent; none when nothing was sent
  double meanPlayoutDelay = 0;
};

struct Comparison {
  std::vector<AlgorithmFigures> algorithms;
  std::vector<OptimumPoint> optimum;
  // For each algorithm, the optimum's mean playout delay at its share of
  // late plus dropped frames, and its excess over it; none when either mean
  // does not exist.
  std::vector<std::optional<double>> optimumDelay;
  std::vector<std::optional<double>> excess;
};

// Puts the algorithms against the optimum.
Comparison compareWithOptimum(std::vector<AlgorithmFigures> algorithms, const OptimumHull& hull);

// What the text says besides the figures.
struct TextNotes {
  // The trace is one talkspurt and no --segment was given: every algorithm
  // decides once.
  bool oneTalkspurt = false;
  std::uint64_t talkspurts = 0;
};

// Several lines, each ending in a newline.
std::string formatText(const AlgorithmFigures& figures, const TextNotes& notes);
std::string formatComparisonText(const Comparison& comparison, const TextNotes& notes);

// One JSON object and a newline: the keys algorithm, framesSent, lost,
// late, lateRate, unplayableRate, meanPlayoutDelay, maxPlayoutDelay,
// segments, inserted, dropped; with --compare {"algorithms": [...],
// "optimum": [{late, lateRate, meanPlayoutDelay}, ...], "excess": {name:
// ms}}. Fractions in the shortest form that reads back as the same
// double; a figure that does not exist is null.
std::string formatJson(const AlgorithmFigures& figures);
std::string formatComparisonJson(const Comparison& comparison);

// late / sent and (lost + late + dropped) / sent; none when nothing was sent.
std::optional<double> lateRate(const PlayoutCounts& counts);
std::optional<double> unplayableRate(const PlayoutCounts& counts);
std::optional<double> droppedRate(const PlayoutCounts& counts);

}  // namespace rtpsim::playout
