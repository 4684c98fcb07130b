// The run sequence of rtpsim: every stage once, in order, stopping at the
// first that fails.
#pragma once

#include <functional>
#include <string>

#include "common/types.h"
#include "input/g192_bitstream.h"

namespace rtpsim {

// Calls into a run. Used by tests.
struct RunHooks {
  std::function<void()> betweenReads;  // after the first read of a regular input
  // Reads a regular input into memory the second time and sorts its
  // arrivals as a whole, as when arrival times wrap past 2^32.
  bool sortWholeStream = false;
};

// Loads both inputs, writes the trace and then the packet file. Each file is
// opened only when its stage is reached, so a failure leaves the later files
// untouched. On failure returns false with the failing stage's message in
// `message`.
bool runSimulation(const SimulationSettings& settings, std::string& message,
                   const RunHooks& hooks = {});

// The whole program: the command line, the run, the one message on the
// standard error stream. Returns the exit status, 0 or -1.
int rtpsimMain(int argc, const char* const* argv);

}  // namespace rtpsim
