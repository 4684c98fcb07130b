#include "profilegen/profile_options.h"

#include <cstdint>
#include <limits>

#include "base/error_message.h"
#include "base/number_text.h"

namespace rtpsim {
namespace {

// A delay must fit a profile entry, which rtpsim reads as a signed 32-bit
// number.
constexpr double kMaxDelay = 2147483647.0;

// A real number by the shared rule, from `low` to `high`.
bool readReal(std::string_view text, double low, double high, double& value) {
  double v = 0;
  if (!parseRealNumber(text, v) || v < low || v > high) {
    return false;
  }
  value = v == 0 ? 0.0 : v;  // no negative zero
  return true;
}

std::optional<JitterDistribution> distributionNamed(std::string_view name) {
  if (name == "uniform") {
    return JitterDistribution::kUniform;
  }
  if (name == "normal") {
    return JitterDistribution::kNormal;
  }
  if (name == "pareto") {
    return JitterDistribution::kPareto;
  }
  if (name == "paretonormal") {
    return JitterDistribution::kParetoNormal;
  }
  return std::nullopt;
}

// Checks between options, once each has been read.
bool checkCombination(const ProfileOptions& options, const CommandLine& line,
                      const std::string& lossText, const std::string& burstText,
                      std::string& message) {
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
                   "packet's delay in time units (20 per frame period) or -1 for a lost packet.",
                   "--count N");
  const std::string time = "0 to 2147483647";
  line.number<std::uint32_t>("--count", options.count, 1, 2147483647,
                             "number of entries, 1 to 2147483647 (required)");
  line.require("--count");
  line.number<std::uint64_t>("--seed", options.seed, 0, UINT64_MAX,
                             "seed, 0 to 18446744073709551615 (default 1)", "S");
  std::string lossText;
  line.value("--loss-rate", "P", "long-run loss rate, 0 to 1 (default 0)", "a number from 0 to 1",
             [&](std::string_view v) {
               lossText = std::string(v);
               return readReal(v, 0, 1, options.lossRate);
             });
  std::string burstText;
  line.value("--burst-length", "B", "mean loss burst, 1 or more (with --loss-rate)",
             "a number of 1 or more", [&](std::string_view v) {
               burstText = std::string(v);
               double b = 0;
               if (!readReal(v, 1, std::numeric_limits<double>::max(), b)) {
                 return false;
               }
               options.burstLength = b;
               return true;
             });
  line.real("--delay", options.delay, 0, kMaxDelay, "base delay, " + time + " (default 0)", "D");
  line.real("--jitter", options.jitter, 0, kMaxDelay,
            "spread of the jitter term, " + time + " (default 0)", "J");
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
  line.real("--spike-rate", options.spikeRate, 0, 1, "chance per packet that a spike starts", "R");
  line.real("--spike-height", options.spikeHeight, 0, kMaxDelay,
            "delay a spike adds, " + time, "H");
  line.flag("--no-reorder", options.noReorder, "no packet arrives before an earlier one");
  // rtpsim packs one or two frames per packet.
  line.number<std::uint32_t>("--frames-per-packet", options.framesPerPacket, 1, 2,
                             "1 or 2 (default 1): packets are sent 20 x F apart", "F");
  line.text("-o", options.outputPath, "FILE", "write FILE (default -: standard output)");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  return checkCombination(options, line, lossText, burstText, message) ? CommandLineOutcome::run
                                                                        : CommandLineOutcome::error;
}

}  // namespace rtpsim
