#include "live/relay_command_line.h"

#include <limits>

#include "base/error_message.h"
#include "base/network_address.h"

namespace rtpsim {

CommandLineOutcome parseRelayCommandLine(int argc, const char* const* argv, RelaySettings& settings,
                                         std::string& message) {
  CommandLine line("rtpsim-relay",
                   "Forwards UDP datagrams from LISTEN to TO through a delay and error profile.",
                   "LISTEN TO");
  line.text("--profile", settings.profileFile, "FILE",
            "delay and error profile in ms (-: standard input); required");
  line.number<std::int32_t>("--offset", settings.offset, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max(),
                            "shift of the profile entry, in datagrams (default: 0)");
  line.host("--from", settings.from, "accept datagrams from this sender only");
  line.number<std::uint64_t>(
      "--queue-limit", settings.queueLimit, 1, 4294967295u,
      "the most datagrams in flight (default: 50 per ms of the largest delay + 50, at most one "
      "per 256 bytes of --queue-bytes)");
  line.number<std::uint64_t>("--queue-bytes", settings.queueBytes, 65536, std::uint64_t{1} << 40,
                             "the most bytes the datagrams in flight take (default: 67108864, "
                             "64 MiB)");
  line.flag("--impair-rtcp", settings.impairRtcp,
            "put RTCP (rtcp-mux) through the profile too, instead of passing it on at once");
  line.text("--trace", settings.traceFile, "FILE",
            "write a trace as rtpsim writes one (-: standard output)");
  line.number<std::uint64_t>("--count", settings.count, 1,
                             std::numeric_limits<std::uint64_t>::max(),
                             "end after N datagrams have been received (RTCP passed on aside)");
  line.real("--duration", settings.duration, 0.001, 1e9, "end S seconds after the start", "S");
  line.require("--profile");
  line.operand("LISTEN", settings.listen, "where to listen: HOST:PORT, or PORT for 127.0.0.1:PORT");
  line.operand("TO", settings.to, "where to forward: HOST:PORT, or PORT for 127.0.0.1:PORT");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  for (const bool listen : {true, false}) {
    const std::string& text = listen ? settings.listen : settings.to;
    HostPort hostPort;
    const std::string fault = readHostPort(text, {1, true}, hostPort);
    if (!fault.empty()) {
      message = usageFault(std::string("invalid ") + (listen ? "LISTEN" : "TO") + ": '" + text +
                           "': " + fault);
      return CommandLineOutcome::error;
    }
  }
  return outcome;
}

}  // namespace rtpsim
