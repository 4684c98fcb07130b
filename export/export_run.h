// The run of rtpsim-export: read and check the whole packet file, then
// write the capture or dump, which appears only once it is complete.
#pragma once

#include <string>

#include "export/export_settings.h"

namespace rtpsim {

// Converts settings.packetFile into settings.outFile. On failure returns
// false with one line in `message` (no newline), and no output file (an
// older file at settings.outFile stays as it was).
bool exportPacketFile(const ExportSettings& settings, std::string& message);

// The whole program: the command line, the run, the help on the standard
// output stream or the one message on the standard error stream. Returns
// the exit status, 0 or 1.
int exportMain(int argc, const char* const* argv);

}  // namespace rtpsim
