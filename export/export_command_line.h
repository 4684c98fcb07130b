// The command line of rtpsim-export:
//   [--format pcap|rtpdump] [--payload-type N] [--ssrc N] [--src HOST:PORT]
//   [--dst HOST:PORT] [--timestamp-scale K] [--seq-start N] [--ts-start N]
//   [--start-time SECONDS] packetfile outfile
#pragma once

#include <string>

#include "base/command_line.h"
#include "export/export_settings.h"

namespace rtpsim {

// Fills `settings` from argv by the shared convention (base/command_line.h).
// run: convert; done: the help or version was printed; error: one line in
// `message` (no newline, no program name).
CommandLineOutcome parseExportCommandLine(int argc, const char* const* argv,
                                          ExportSettings& settings, std::string& message);

// Declares the options that fill in the RTP header, as every program that
// builds RTP packets from a packet file takes them: --payload-type, --ssrc,
// --timestamp-scale, --seq-start and --ts-start.
void declareRtpOptions(CommandLine& line, RtpSettings& rtp);

}  // namespace rtpsim
