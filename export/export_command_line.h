// The command line of rtpsim-export:
//   [--format pcap|rtpdump] [--payload-type N] [--ssrc N] [--src ADDR:PORT]
//   [--dst ADDR:PORT] [--timestamp-scale K] packetfile outfile
#pragma once

#include <string>

#include "export/export_settings.h"

namespace rtpsim {

// The help text, ending in a newline.
std::string exportUsageText();

enum class ExportCommand { run, help, error };

// Fills `settings` from argv. Options take their value as the next argument
// or after '=' (--ssrc=7); "--" ends the options. Returns help when -h or
// --help comes before any "--", and error with one line in `message` (no
// newline) for a bad option, a bad value or not exactly two file names.
ExportCommand parseExportCommandLine(int argc, const char* const* argv, ExportSettings& settings,
                                     std::string& message);

// Reads "A.B.C.D:PORT" (four decimal numbers 0 to 255 without leading zeros,
// a port 1 to 65535). Returns false and leaves `endpoint` alone otherwise.
bool parseEndpoint(const std::string& text, Endpoint& endpoint);

}  // namespace rtpsim
