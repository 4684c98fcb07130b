/*
 * Turns the arguments of rtpsim-play into PlaySettings. The options and operands are declared
 * first, each bound to a field of the caller's settings; parse then fills those fields, and the
 * destination gets a check of its form.
 */
#include "live/play_command_line.h"

#include "base/error_message.h"
#include "base/network_address.h"
#include "export/export_command_line.h"

namespace rtpsim {

CommandLineOutcome parsePlayCommandLine(int argc, const char* const* argv, PlaySettings& settings,
                                        std::string& message) {
  CommandLine line("rtpsim-play",
                   "Sends an RTP/G.192 packet file to HOST:PORT as UDP datagrams, each at its\n"
                   "arrival time: its rcvTime in ms after the start.",
                   "packetfile HOST:PORT");
  declareRtpOptions(line, settings.rtp);
  line.real("--speed", settings.speed, 0.001, 1000,
            "play F times as fast, 0.001 to 1000 (default: 1)", "F");
  line.text("--sdp", settings.sdpFile, "FILE",
            "write the stream's session description (-: standard output)");
  line.address("--bind", settings.source, {0, false},
               "send from this address and port (port 0: any)", "ADDR:PORT");
  line.operand("packetfile", settings.packetFile,
               "packet file written by rtpsim (-: standard input)");
  line.operand("HOST:PORT", settings.destination,
               "destination: name, IPv4 address or [IPv6 address], and port");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  // Help, version and usage errors leave here, so the destination is checked only when there is a
  // run to prepare.
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  HostPort hostPort;
  // Only the form is of interest: hostPort is dropped, and settings.destination keeps the text as
  // written, which preparePlay resolves when the run starts.
  const std::string fault = readHostPort(settings.destination, {1, false}, hostPort);
  if (!fault.empty()) {
    message = usageFault("invalid HOST:PORT: '" + settings.destination + "': " + fault);
    return CommandLineOutcome::error;
  }
  return outcome;
}

}  // namespace rtpsim
