// The command line of rtpsim-relay, live:
//   --profile FILE [--offset N] [--from HOST] [--queue-limit N]
//   [--queue-bytes N] [--impair-rtcp] [--trace FILE] [--count N]
//   [--duration S] LISTEN TO
// or offline, on a capture:
//   --profile FILE [--offset N] [--trace FILE] --from-capture FILE
//   [--ssrc X] [--port N] -o FILE
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/command_line.h"

namespace rtpsim {

struct RelaySettings {
  std::string profileFile;
  std::int32_t offset = 0;
  std::string from;              // empty: every sender
  std::uint64_t queueLimit = 0;  // 0: the default for the profile
  std::uint64_t queueBytes = std::uint64_t{64} << 20;
  bool impairRtcp = false;
  std::string traceFile;    // empty: none
  std::uint64_t count = 0;  // 0: no limit
  double duration = -1;     // seconds; below 0: no limit
  std::string listen;       // as written
  std::string to;
  std::string capturePath;  // empty: a live run
  std::string outputPath;   // the capture written, with capturePath
  std::optional<std::uint32_t> ssrc;
  std::optional<std::uint16_t> port;
};

// Fills `settings` from argv by the shared convention (base/command_line.h);
// the options of one way of running are refused with the other; addresses
// are checked in form here and resolved later. run: relay; done:
// the help or version was printed; error: one line in `message`.
CommandLineOutcome parseRelayCommandLine(int argc, const char* const* argv, RelaySettings& settings,
                                         std::string& message);

}  // namespace rtpsim
