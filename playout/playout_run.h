// The run of rtpsim-playout: read the trace (and the packet file for -o),
// play it out, write the decoder stream, the log and the plot if asked,
// print the figures.
#pragma once

#include <string>

#include "playout/playout_command_line.h"

namespace rtpsim::playout {

// Runs with parsed settings. The figures go to standard output unless the
// plot, the log or the decoder stream goes there in their place. An output
// that would replace an input, another output or the file standard output
// leads to is refused before anything is read. Each output file appears
// only when complete; on failure none is replaced, nothing is printed, and
// `message` holds one line (no newline, no program name).
bool runPlayout(const PlayoutSettings& settings, std::string& message);

// The whole program: returns the exit status (0, or 1 after printing one
// line on standard error).
int playoutMain(int argc, const char* const* argv);

}  // namespace rtpsim::playout
