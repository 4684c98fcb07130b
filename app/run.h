// The run sequence of rtpsim: every stage once, in order, stopping at the
// first that fails.
#pragma once

#include <functional>
#include <string>

#include "common/types.h"
#include "input/g192_bitstream.h"
#include "output/rtp_g192_writer.h"

namespace rtpsim {

// Calls into a run, for tests.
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

// The packet file from the second read of a regular input, whose first read
// gave `counts`; the frames in flight wait in an arrival-order stage. A
// frame that differs from the first read fails with the message that the
// input changed during the run; `writer` is then only to be destroyed, as
// the records of its last block were not counted into it.
bool streamPacketFile(G192Input& input, const WordCounts& counts, const DelayProfile& profile,
                      const SimulationSettings& settings, RtpG192Writer& writer,
                      std::string& message);

// The whole program: the command line, the run, the one message on the
// standard error stream. Returns the exit status, 0 or -1.
int rtpsimMain(int argc, const char* const* argv);

}  // namespace rtpsim
