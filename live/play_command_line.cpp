#include "live/play_command_line.h"

#include "base/error_message.h"
#include "export/export_command_line.h"
#include "live/socket_address.h"

namespace rtpsim {

CommandLineOutcome parsePlayCommandLine(int argc, const char* const* argv, PlaySettings& settings,
                                        std::string& message) {
  CommandLine line("rtpsim-play",
                   "Sends an RTP/G.192 packet file to HOST:PORT as UDP datagrams, each at its "
                   "arrival time.",
                   "packetfile HOST:PORT");
  declareRtpOptions(line, settings.rtp);
  line.real("--speed", settings.speed, 0.001, 1000,
            "play F times as fast, 0.001 to 1000 (default: 1)", "F");
  line.text("--sdp", settings.sdpFile, "FILE",
            "write the stream's session description (-: standard output)");
  line.value("--bind", "ADDR:PORT", "send from this address and port (port 0: any)",
             "ADDR:PORT, the port 0 to 65535", [&settings](std::string_view v) {
               settings.source = std::string(v);
               return hostPortFault(v, 0).empty();
             });
  line.operand("packetfile", settings.packetFile,
               "packet file written by rtpsim (-: standard input)");
  line.operand("HOST:PORT", settings.destination,
               "destination: name, IPv4 address or [IPv6 address], and port");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  const std::string fault = hostPortFault(settings.destination, 1);
  if (!fault.empty()) {
    message = usageFault("invalid HOST:PORT: '" + settings.destination + "': " + fault);
    return CommandLineOutcome::error;
  }
  return outcome;
}

}  // namespace rtpsim
