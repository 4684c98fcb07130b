/*
 * Turns the command line into filled options or a one-line message. parseProfileOptions registers
 * the options on a CommandLine, with handlers that judge single values and store them in the
 * options or in locals. Only after the whole line is parsed does checkCombination judge the
 * options against each other, since the order of the arguments must not matter: first checkMode
 * for the choice between check, capture and models, then the options that need or exclude each
 * other. Last come the values derived from several options: the capture's frames per packet and
 * the count that covers a duration.
 */
#include "profilegen/profile_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "base/error_message.h"
#include "base/number_text.h"
#include "profilegen/profile_generator.h"

namespace rtpsim {
namespace {

// A delay must fit a profile entry, which rtpsim reads as a signed 32-bit
// number.
constexpr double kMaxDelay = 2147483647.0;

// Matches the exact spelling, case included; an empty result makes the --distribution handler
// refuse the name.
std::optional<JitterDistribution> distributionNamed(std::string_view name) {
  if (name == "uniform") {
    return JitterDistribution::uniform;
  }
  if (name == "normal") {
    return JitterDistribution::normal;
  }
  if (name == "pareto") {
    return JitterDistribution::pareto;
  }
  if (name == "paretonormal") {
    return JitterDistribution::paretoNormal;
  }
  return std::nullopt;
}

// The options that make a profile from a capture, and those of them that a
// stream list has no use for.
constexpr std::string_view kCaptureOptions[] = {
    "--list-streams",    "--ssrc",         "--port",  "--clock-rate", "--base-delay",
    "--packet-duration", "--remove-drift", "--stream"};
// A new capture option belongs in the list above, or checkMode takes it for an option of the
// models and refuses it with --from-capture. It belongs here as well if it means nothing beside
// --list-streams.
constexpr std::string_view kProfileFromCaptureOptions[] = {
    "--ssrc",         "--port",  "--clock-rate", "--base-delay", "--packet-duration",
    "--remove-drift", "--stream"};

bool among(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The options of one way of making a profile are refused with the other:
// the models' options with --from-capture, the capture's without it.
bool checkMode(const ProfileOptions& options, const CommandLine& line, std::string& message) {
  // --check stands alone, so one other given option is enough to refuse the line. The early return
  // also skips the demand for --count or --duration below.
  if (line.given("--check")) {
    for (const CLI::Option* option : line.app.get_options()) {
      if (option->count() != 0 && option->get_name() != "--check") {
        message = usageFault(option->get_name() + " does not go with --check");
        return false;
      }
    }
    return true;
  }
  const bool fromCapture = !options.capture.capturePath.empty();
  for (const CLI::Option* option : line.app.get_options()) {
    const std::string name = option->get_name();
    // Options that were not given have nothing to clash with, and -o goes with both ways.
    // --from-capture is not in kCaptureOptions, so without this skip it would be refused as not
    // going with itself.
    if (option->count() == 0 || name == "--from-capture" || name == "-o") {
      continue;
    }
    if (!fromCapture && among(name, kCaptureOptions)) {
      message = usageFault(name + " needs --from-capture");
      return false;
    }
    // The stream that was sent is packed F frames a packet, as rtpsim packed it.
    if (fromCapture && name == "--frames-per-packet" && line.given("--stream")) {
      // Passes over the next test, which would refuse the option as one of the models'. The
      // --list-streams test is passed over too, but there --stream itself is refused.
      continue;
    }
    // Whatever is left and not in the capture list counts as an option of the models, --seed and
    // --stats included.
    if (fromCapture && !among(name, kCaptureOptions)) {
      message = usageFault(name + " does not go with --from-capture");
      return false;
    }
    if (options.capture.listStreams && among(name, kProfileFromCaptureOptions)) {
      message = usageFault(name + " does not go with --list-streams");
      return false;
    }
  }
  // Equal answers mean that both were given or neither, and the models need exactly one source for
  // the number of entries. The message tells the two cases apart by looking at --count alone.
  if (!fromCapture && line.given("--count") == line.given("--duration")) {
    message = usageFault(line.given("--count") ? "--count and --duration cannot go together"
                                               : "--count or --duration is required");
    return false;
  }
  return true;
}

// Checks between options, once each has been read.
bool checkCombination(const ProfileOptions& options, const CommandLine& line,
                      const std::string& lossText, const std::string& burstText,
                      std::string& message) {
  // The mode comes first: once it passes with --check or --from-capture, none of the options
  // tested below can have been given, so the remaining tests matter to the models alone.
  if (!checkMode(options, line, message)) {
    return false;
  }
  if (options.gilbertElliott && (line.given("--loss-rate") || line.given("--burst-length"))) {
    message = usageFault("--gilbert-elliott cannot go with --loss-rate or --burst-length");
    return false;
  }
  // Both or neither: unequal answers mean that one stands alone, and the message names the missing
  // one.
  if (line.given("--spike-rate") != line.given("--spike-height")) {
    message = usageFault(line.given("--spike-rate") ? "--spike-rate needs --spike-height"
                                                    : "--spike-height needs --spike-rate");
    return false;
  }
  if (options.burstLength.has_value()) {
    if (!line.given("--loss-rate")) {
      message = usageFault("--burst-length needs --loss-rate");
      return false;
    }
    // The chance of entering a burst, p = P / (B (1 - P)), must be a
    // probability: bursts shorter than P / (1 - P) on average cannot reach
    // the loss rate (and no burst length reaches a loss rate of 1).
    const double p = options.lossRate / (*options.burstLength * (1 - options.lossRate));
    // For P = 0.75, bursts must average 0.75 / 0.25 = 3 packets: B = 2 gives p = 0.75 / (2 x 0.25)
    // = 1.5 and is refused, while B = 3 gives exactly 1 and passes. At P = 1 the division by zero
    // gives infinity, which fails the test as well.
    if (!(p <= 1)) {
      message = usageFault("--burst-length " + burstText + " is too short for --loss-rate " +
                           lossText + " (bursts must average at least P / (1 - P) packets)");
      return false;
    }
  }
  return true;
}

}  // namespace

CommandLineOutcome parseProfileOptions(int argc, const char* const* argv, ProfileOptions& options,
                                       std::string& message) {
  CommandLine line("rtpsim-profile",
                   "Writes a delay and error profile for rtpsim: N entries, one per line, each a\n"
                   "packet's delay in ms (a frame period is 20 ms) or -1 for a lost packet; or,\n"
                   "with --from-capture, the profile of an RTP stream in a pcap or pcapng capture.",
                   "--count N | --duration SECONDS | --from-capture FILE | --check FILE");
  const std::string time = "0 to 2147483647";
  line.number<std::uint32_t>("--count", options.count, 1, 2147483647,
                             "number of entries, 1 to 2147483647");
  double duration = 0;
  std::string durationText;
  line.value("--duration", "SECONDS", "sending time to cover, in place of --count",
             "a number of seconds above 0", [&](std::string_view v) {
               // Kept as typed for the message at the end: the duration can be turned into a count
               // only once --frames-per-packet is known, long after this handler has returned.
               durationText = std::string(v);
               // The range of the parser includes its lower end, so 0 needs the separate test to
               // be refused.
               return parseRealNumberIn(v, 0, std::numeric_limits<double>::max(), duration) &&
                      duration > 0;
             });
  line.number<std::uint64_t>("--seed", options.seed, 0, UINT64_MAX,
                             "seed, 0 to 18446744073709551615 (default 1)", "S");
  std::string lossText;
  line.value("--loss-rate", "P", "long-run loss rate, 0 to 1 or 0% to 100% (default 0)",
             "a number from 0 to 1, or from 0% to 100%", [&](std::string_view v) {
               // checkCombination quotes the rate as the user wrote it, so that 25% is not
               // reported back as 0.25.
               lossText = std::string(v);
               return parseRate(v, options.lossRate);
             });
  std::string burstText;
  line.value("--burst-length", "B", "mean loss burst, 1 or more (with --loss-rate)",
             "a number of 1 or more", [&](std::string_view v) {
               burstText = std::string(v);
               double b = 0;
               if (!parseRealNumberIn(v, 1, std::numeric_limits<double>::max(), b)) {
                 return false;
               }
               // Set only from an accepted value, because its mere presence selects the two-state
               // loss model and triggers the check against --loss-rate.
               options.burstLength = b;
               return true;
             });
  line.value("--gilbert-elliott", "p,r,1-h,1-k", "Gilbert-Elliott loss, each 0 to 1 or 0% to 100%",
             "four comma-separated chances, each from 0 to 1 or 0% to 100%",
             [&](std::string_view v) {
               GilbertElliott model;
               // An empty result means success. The model goes through a local, so that a refused
               // value leaves options.gilbertElliott unset.
               if (!parseGilbertElliott(v, model).empty()) {
                 return false;
               }
               options.gilbertElliott = model;
               return true;
             });
  line.real("--delay", options.delay, 0, kMaxDelay, "base delay in ms, " + time + " (default 0)",
            "D");
  line.real("--jitter", options.jitter, 0, kMaxDelay,
            "jitter spread in ms, " + time + " (default 0)", "J");
  line.value("--distribution", "NAME", "uniform (default), normal, pareto, paretonormal",
             "uniform, normal, pareto or paretonormal", [&](std::string_view v) {
               const auto d = distributionNamed(v);
               if (d) {
                 options.distribution = *d;
               }
               return d.has_value();
             });
  line.real("--correlation", options.correlation, 0, 1,
            "correlation of successive jitter terms, 0 to 1", "C");
  line.rate("--spike-rate", options.spikeRate, "chance per packet that a spike starts", "R");
  line.real("--spike-height", options.spikeHeight, 0, kMaxDelay,
            "delay a spike adds in ms, " + time, "H");
  line.flag("--no-reorder", options.noReorder, "no packet arrives before an earlier one");
  // rtpsim packs one or two frames per packet.
  line.number<std::uint32_t>("--frames-per-packet", options.framesPerPacket, 1, 2,
                             "1 or 2 (default 1): packets are sent 20 x F ms apart", "F");
  line.text("-o", options.outputPath, "FILE", "write FILE (default -: standard output)");
  line.flag("--stats", options.stats, "print a summary of the profile on standard error");
  CaptureToolOptions& capture = options.capture;
  line.text("--from-capture", capture.capturePath, "FILE",
            "profile of an RTP stream of capture FILE (-: standard input)");
  line.flag("--list-streams", capture.listStreams, "list the capture's RTP streams instead");
  line.ssrc("--ssrc", capture.ssrc, "the stream of SSRC X (decimal, or 0x and hex digits)", "X");
  line.number<std::uint16_t>("--port", capture.port, 0, 65535, "the stream from or to UDP port N");
  line.number<std::uint32_t>("--clock-rate", capture.profile.clockRate, 1, UINT32_MAX,
                             "RTP clock rate (default: the payload type's standard one)", "HZ");
  line.number<std::int32_t>("--base-delay", capture.profile.baseDelay, 0, 2147483647,
                            "ms added to every delay, 0 to 2147483647 (default 0)", "D");
  line.value("--packet-duration", "MS", "ms per packet (default: the most common timestamp step)",
             "a number above 0", [&](std::string_view v) {
               double ms = 0;
               // Written as a negated comparison, so that a NaN would be refused along with 0 and
               // negative numbers.
               if (!parseRealNumber(v, ms) || !(ms > 0)) {
                 return false;
               }
               capture.profile.packetDurationMs = ms;
               return true;
             });
  line.flag("--remove-drift", capture.profile.removeDrift,
            "take out the drift between sender and capture clocks");
  line.text("--stream", capture.streamPath, "FILE",
            "the G.192 stream sent, whose slots place the packets");
  line.text("--check", options.checkPath, "FILE",
            "what rtpsim reads of profile FILE (-: standard input), and where it stops");
  // Listed apart in the help.
  const std::string group = "From a capture (instead of --count and the models)";
  line.app.get_option("--from-capture")->group(group);
  // Each name in the table must have been registered by now, since it is looked up here;
  // --from-capture needs its own line above because the table leaves it out.
  for (std::string_view name : kCaptureOptions) {
    line.app.get_option(std::string(name))->group(group);
  }
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  // Covers both a fault in a single value and a help or version request, which must end here
  // before the checks below can complain of a missing --count.
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  if (!checkCombination(options, line, lossText, burstText, message)) {
    return CommandLineOutcome::error;
  }
  // The option is bound to options.framesPerPacket alone, so the capture's copy can be made only
  // after the parse.
  capture.framesPerPacket = options.framesPerPacket;
  if (line.given("--duration")) {
    // checkMode has made sure that --count was not given too, so nothing is overwritten. For
    // example, 1.5 s at 2 frames per packet is 1500 / 40 = 37.5, which gives 37 entries.
    const std::optional<std::uint32_t> count =
        entriesForDuration(duration, options.framesPerPacket);
    if (!count) {
      // An empty count has two causes, told apart by whether the duration is shorter than one
      // packet spacing: 0.03 s at 2 frames per packet is 30 ms against 40, hence "no entry".
      message = usageFault(
          "--duration " + durationText + " gives " +
          (duration * 1000 < 20.0 * options.framesPerPacket ? "no entry" : "too many entries") +
          " (one per " + std::to_string(20 * options.framesPerPacket) + " ms, at most 2147483647)");
      return CommandLineOutcome::error;
    }
    options.count = *count;
  }
  return CommandLineOutcome::run;
}

}  // namespace rtpsim
