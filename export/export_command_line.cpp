/*
 * Builds the settings of an export from argv in three steps: the options and operands are bound to
 * their variables, the parser fills them, and then what needs finished values is done, which is
 * converting the start time and checking the two addresses against the format. A parse that ends
 * in help, version or an error skips the last step.
 */
#include "export/export_command_line.h"

#include <cmath>
#include <cstdint>

#include "base/error_message.h"
#include "export/export_endpoints.h"

namespace rtpsim {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// The options of rtpsim-export beyond those of the RTP header.
void declare(CommandLine& line, ExportSettings& s, double& startTime) {
  line.value("--format", "pcap|rtpdump", "output format (default: pcap)", "pcap or rtpdump",
             [&s](std::string_view v) {
               // Returning false for other words leaves the format as it was and rejects the
               // value.
               if (v == "pcap" || v == "rtpdump") {
                 s.format = v == "pcap" ? ExportFormat::pcap : ExportFormat::rtpdump;
                 return true;
               }
               return false;
             });
  declareRtpOptions(line, s.rtp);
  line.address("--src", s.source, {}, "source address and port (default: 127.0.0.1:5004)");
  line.address("--dst", s.destination, {}, "destination (default: 127.0.0.1:5006)");
  line.real("--start-time", startTime, 0, kMax32,
            "capture time of time 0, s since 1970 (default: 0)", "SECONDS");
}

}  // namespace

void declareRtpOptions(CommandLine& line, RtpSettings& rtp) {
  line.number<std::uint8_t>("--payload-type", rtp.payloadType, 0, 127,
                            "RTP payload type, 0 to 127 (default: 96)");
  line.ssrc("--ssrc", rtp.ssrc, "RTP SSRC, 0 to 4294967295 or 0x0 to 0xFFFFFFFF (default: 0)");
  line.number<std::uint32_t>("--timestamp-scale", rtp.timestampScale, 1, kMaxTimestampScale,
                             "RTP clock ticks per ms, 1 to 4294967 (default: 1)", "K");
  line.number<std::uint16_t>("--seq-start", rtp.seqStart, 0, 65535,
                             "first RTP sequence number, 0 to 65535 (default: 0)");
  line.number<std::uint32_t>("--ts-start", rtp.tsStart, 0, kMax32,
                             "first RTP timestamp, 0 to 4294967295 (default: 0)");
}

CommandLineOutcome parseExportCommandLine(int argc, const char* const* argv,
                                          ExportSettings& settings, std::string& message) {
  CommandLine line("rtpsim-export",
                   "Converts an RTP/G.192 packet file into a pcap capture or an rtpdump file.",
                   "packetfile outfile");
  // The parser writes here through a reference, so this must outlive the call of parse.
  double startTime = 0;
  declare(line, settings, startTime);
  line.operand("packetfile", settings.packetFile,
               "packet file written by rtpsim (-: standard input)");
  line.operand("outfile", settings.outFile, "capture or dump to write (-: standard output)");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  // The option's range keeps this exact enough and in bounds: at most about 4.3e15, below the 2^53
  // up to which a double holds every whole number, and not negative. 1.5 s becomes 1500000.
  settings.startMicroseconds = static_cast<std::uint64_t>(std::llround(startTime * 1e6));
  // Checked after parsing because it depends on the format and both addresses together, and
  // options may come in either order. No name is looked up here.
  if (const std::string fault = endpointsFault(settings); !fault.empty()) {
    message = usageFault(fault);
    return CommandLineOutcome::error;
  }
  return outcome;
}

}  // namespace rtpsim
