// The command line of rtpsim-play:
//   [--payload-type N] [--ssrc N] [--timestamp-scale K] [--seq-start N]
//   [--ts-start N] [--speed F] [--sdp FILE] [--bind ADDR:PORT]
//   packetfile HOST:PORT
#pragma once

#include <string>

#include "base/command_line.h"
#include "export/export_settings.h"

namespace rtpsim {

struct PlaySettings {
  RtpSettings rtp;
  double speed = 1;
  std::string sdpFile;  // empty: none
  std::string source;   // --bind as written; empty: the system's choice
  std::string packetFile;
  std::string destination;  // HOST:PORT as written
};

// Fills `settings` from argv by the shared convention (base/command_line.h);
// addresses are checked in form here and resolved later. run: play; done:
// the help or version was printed; error: one line in `message`.
CommandLineOutcome parsePlayCommandLine(int argc, const char* const* argv, PlaySettings& settings,
                                        std::string& message);

}  // namespace rtpsim
