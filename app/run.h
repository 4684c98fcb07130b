// The run sequence of rtpsim: every stage once, in order, stopping at the
// first that fails.
#pragma once

#include <string>

#include "common/types.h"

namespace rtpsim {

// Loads both inputs, writes the trace, sorts the arriving frames and writes
// the packet file. Each file is opened only when its stage is reached, so a
// failure leaves the later files untouched. On failure returns false with
// the failing stage's message in `message`.
bool runSimulation(const SimulationSettings& settings, std::string& message);

// The whole program: the command line, the run, the one message on the
// standard error stream. Returns the exit status, 0 or -1.
int rtpsimMain(int argc, const char* const* argv);

}  // namespace rtpsim
