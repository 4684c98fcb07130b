/*
 * Turns the relay's arguments into settings and refuses combinations that make no sense. Options
 * and operands are declared first, then parsed; checkMode then settles whether the run is live or
 * offline, which is decided by whether a capture path was set. Only a live run goes on to have the
 * form of its two addresses checked. The first fault found ends the work with a single message, so
 * the order of the checks decides which fault the user sees.
 */
#include "live/relay_command_line.h"

#include <limits>
#include <span>
#include <string_view>

#include "base/error_message.h"
#include "base/network_address.h"

namespace rtpsim {

namespace {

// The options of each way of running that the other refuses.
constexpr std::string_view kOfflineOptions[] = {"--from-capture", "--ssrc", "--port", "-o"};
constexpr std::string_view kLiveOptions[] = {"--from",        "--queue-limit", "--queue-bytes",
                                             "--impair-rtcp", "--count",       "--duration"};

// Asks whether an option was given, not what it holds, so one repeated at its default is refused
// too: --queue-bytes 67108864 does not pass with --from-capture.
bool checkMode(const CommandLine& line, const RelaySettings& settings, std::string& message) {
  const bool offline = !settings.capturePath.empty();
  const std::span<const std::string_view> others =
      offline ? std::span<const std::string_view>(kLiveOptions) : kOfflineOptions;
  for (std::string_view name : others) {
    if (line.given(std::string(name))) {
      message = usageFault(std::string(name) + (offline ? " does not go with --from-capture"
                                                        : " needs --from-capture"));
      return false;
    }
  }
  if (offline && !settings.listen.empty()) {
    message = usageFault("LISTEN and TO do not go with --from-capture");
    return false;
  }
  // Checked here because line.require would demand -o of live runs as well.
  if (offline && settings.outputPath.empty()) {
    message = usageFault("--from-capture needs -o");
    return false;
  }
  // Both would write to the same stream and mix the trace into the capture.
  if (offline && settings.outputPath == "-" && settings.traceFile == "-") {
    message = usageFault("--trace and -o cannot both be standard output");
    return false;
  }
  // One input stream cannot supply both files. A live run reads no capture, so there the profile
  // may come from standard input.
  if (offline && settings.capturePath == "-" && settings.profileFile == "-") {
    message = usageFault("--profile and --from-capture cannot both be standard input");
    return false;
  }
  if (!offline && (settings.listen.empty() || settings.to.empty())) {
    message = usageFault(settings.listen.empty() ? "missing LISTEN" : "missing TO");
    return false;
  }
  return true;
}

}  // namespace

CommandLineOutcome parseRelayCommandLine(int argc, const char* const* argv, RelaySettings& settings,
                                         std::string& message) {
  CommandLine line("rtpsim-relay",
                   "Forwards UDP datagrams from LISTEN to TO through a delay and error profile;\n"
                   "with --from-capture, applies it offline to an RTP stream of a capture.",
                   "LISTEN TO | --from-capture FILE -o FILE");
  line.text("--profile", settings.profileFile, "FILE",
            "delay and error profile in ms (-: standard input); required");
  // Negative shifts wrap at 32 bits before the profile length is applied (relayEntry): with 10
  // entries and -1, datagram 0 takes entry 4294967295 mod 10 = 5, not 9.
  line.number<std::int32_t>("--offset", settings.offset, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max(),
                            "shift of the profile entry, in datagrams (default: 0)");
  line.host("--from", settings.from, "accept datagrams from this sender only");
  // The minimum of 1 keeps 0 free to mean the default. With a largest delay of 200 ms that is 201
  // * 50 = 10050 datagrams, under the cap of 67108864 / 256 = 262144.
  line.number<std::uint64_t>(
      "--queue-limit", settings.queueLimit, 1, 4294967295u,
      "the most datagrams in flight (default: 50 per ms of the largest delay + 50, at most one "
      "per 256 bytes of --queue-bytes)");
  // The minimum exceeds the largest UDP payload over IPv4, 65507 bytes, so any such datagram fits
  // in an empty ring.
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
  // Zero and negative values are refused, which leaves the initial -1 to mean no limit.
  line.real("--duration", settings.duration, 0.001, 1e9, "end S seconds after the start", "S");
  line.text("--from-capture", settings.capturePath, "FILE",
            "relay an RTP stream of pcap or pcapng capture FILE offline (-: standard input)");
  line.ssrc("--ssrc", settings.ssrc, "the stream of SSRC X (decimal, or 0x and hex digits)", "X");
  line.number<std::uint16_t>("--port", settings.port, 0, 65535, "the stream from or to UDP port N");
  line.text("-o", settings.outputPath, "FILE",
            "write the capture relayed to FILE (-: standard output); required");
  const std::string group = "Offline, on a capture (instead of LISTEN and TO)";
  // Uses the same list as checkMode, so the help and the refusals stay in step. The options are
  // looked up by name, so this must come after their declarations.
  for (std::string_view name : kOfflineOptions) {
    line.app.get_option(std::string(name))->group(group);
  }
  line.require("--profile");
  // Declared as not required because an offline run has neither operand; checkMode demands both of
  // a live one.
  line.operand("LISTEN", settings.listen, "where to listen: HOST:PORT, or PORT for 127.0.0.1:PORT",
               false);
  line.operand("TO", settings.to, "where to forward: HOST:PORT, or PORT for 127.0.0.1:PORT", false);
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  // Help, version and parse errors leave before the mode is checked, so asking for help alone does
  // not complain of a missing LISTEN.
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  if (!checkMode(line, settings, message)) {
    return CommandLineOutcome::error;
  }
  if (!settings.capturePath.empty()) {
    return outcome;
  }
  // LISTEN goes first, so its fault is the one reported when both are bad. The parsed hostPort is
  // dropped: the settings keep the text as written.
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
