// The command line of rtpsim-export:
//   [--format pcap|rtpdump] [--payload-type N] [--ssrc N] [--src ADDR:PORT]
//   [--dst ADDR:PORT] [--timestamp-scale K] [--seq-start N] [--ts-start N]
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

// Reads "A.B.C.D:PORT" (four decimal numbers 0 to 255 without leading zeros,
// which other tools read as octal; a port 1 to 65535). Returns false and
// leaves `endpoint` alone otherwise.
bool parseEndpoint(const std::string& text, Endpoint& endpoint);

}  // namespace rtpsim
