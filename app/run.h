// The run sequence of rtpsim: every stage once, in order, stopping at the
// first that fails.
#pragma once

#include <string>

#include "common/types.h"
#include "input/g192_bitstream.h"
#include "input/word_counts.h"

namespace rtpsim {

// Loads both inputs, checks the outputs against them, writes the trace and
// then the packet file, by runStreamed or, for a stream held whole,
// runInMemory. Each file is opened only when its stage is reached, so a
// failure leaves the later files untouched, and is put at its path only
// when its stage has succeeded, so a failure leaves an older file there as
// it was (output/output_target.h). On failure returns false with the
// failing stage's message in `message`.
bool runSimulation(const SimulationSettings& settings, std::string& message);

// The sequence for a regular input whose first read gave `counts`, when
// arrival times cannot wrap: the trace from the word counts, then the
// packet file from the second read of `input`, which must find the frames
// of the first and leave the input as it was opened (g192InputUnchanged).
// On failure returns false with the failing stage's message in `message`.
bool runStreamed(G192Input& input, const WordCounts& counts, const DelayProfile& profile,
                 const SimulationSettings& settings, std::string& message);

// The sequence for a stream held whole, its arrivals sorted as a whole:
// `stream` holds an input that cannot be read twice; a regular input, whose
// first read gave `counts` and whose arrival times may wrap past 2^32, is
// read into it the second time, before the trace, and must be unchanged
// when the packet file is complete. On failure returns false with the
// failing stage's message in `message`.
bool runInMemory(G192Input& input, const WordCounts& counts, G192Bitstream& stream,
                 const DelayProfile& profile, const SimulationSettings& settings,
                 std::string& message);

// The whole program: the command line, the run, the one message on the
// standard error stream. Returns the exit status, 0 or -1.
int rtpsimMain(int argc, const char* const* argv);

}  // namespace rtpsim
