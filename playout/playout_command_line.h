// The command line of rtpsim-playout:
//   [--algorithm NAME] [--segment N] [--spike-threshold MS] [--spike-end MS]
//   [--compare] [--playout-delays LIST] [--json] [--svg FILE] [--log FILE]
//   [-o FILE] [--erasure-words none|same] TRACE [PACKETFILE]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "playout/algorithms.h"
#include "playout/decoder_stream.h"

namespace rtpsim::playout {

struct PlayoutSettings {
  AlgorithmChoice algorithm;        // spike unless given; the spike thresholds filled in
  bool algorithmGiven = false;      // with --compare: one more to compare
  std::uint64_t segmentFrames = 0;  // 0: whole talkspurts
  bool compare = false;
  // The fixed buffers of --compare, each once, in the order given: 0, 20,
  // ..., 400 unless given.
  std::vector<std::uint32_t> playoutDelays;
  bool json = false;
  std::string svg;     // empty: none
  std::string log;     // empty: none
  std::string output;  // the decoder stream; empty: none
  ErasureWords erasureWords = ErasureWords::none;
  std::string trace;
  std::string packetFile;  // empty: none
};

// The algorithms --compare runs: fixed:D for each playout delay, then each
// adaptive one with its defaults (and the spike thresholds given), then
// --algorithm's when it is none of those.
std::vector<AlgorithmChoice> comparedAlgorithms(const PlayoutSettings& settings);

// Fills `settings` from argv by the shared convention (base/command_line.h).
// run: play out; done: the help or version was printed; error: one line in
// `message` (no newline, no program name).
CommandLineOutcome parsePlayoutCommandLine(int argc, const char* const* argv,
                                           PlayoutSettings& settings, std::string& message);

}  // namespace rtpsim::playout
