#include "profilegen/profile_options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <system_error>

namespace rtpsim {
namespace {

constexpr std::string_view kProgram = "rtpsim-profile: ";

// A delay must fit a profile entry, which rtpsim reads as a signed 32-bit
// number.
constexpr double kMaxDelay = 2147483647.0;

constexpr std::string_view kUsage =
    "Usage: rtpsim-profile --count N [options]\n"
    "Writes a delay and error profile for rtpsim: N entries, one per line, each a\n"
    "packet's delay in time units (20 per frame period) or -1 for a lost packet.\n"
    "  --count N               number of entries, 1 to 2147483647 (required)\n"
    "  --seed S                seed, 0 to 18446744073709551615 (default 1)\n"
    "  --loss-rate P           long-run loss rate, 0 to 1 (default 0)\n"
    "  --burst-length B        mean loss burst in packets, 1 or more; with --loss-rate,\n"
    "                          a two-state loss model instead of independent losses\n"
    "  --delay D               base delay, 0 to 2147483647 (default 0)\n"
    "  --jitter J              spread of the jitter term, 0 to 2147483647 (default 0)\n"
    "  --distribution NAME     uniform (on -J..+J), normal (deviation J), pareto\n"
    "                          (deviation J, late tail) or paretonormal (default uniform)\n"
    "  --correlation C         correlation of successive jitter terms, 0 to 1 (default 0)\n"
    "  --spike-rate R          chance per packet that a delay spike starts, 0 to 1\n"
    "  --spike-height H        delay a spike adds, 0 to 2147483647; falls by one packet\n"
    "                          spacing per packet (the two spike options go together)\n"
    "  --no-reorder            raise delays so that no packet arrives before an earlier one\n"
    "  --frames-per-packet F   1 or 2 (default 1): packets are sent 20 x F apart\n"
    "  -o FILE                 write FILE instead of standard output\n"
    "  -h, --help              print this help and exit\n";

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Whole-string decimal digits, no sign, no white space.
bool parseUnsigned(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// A whole-string finite decimal number (an exponent is allowed; no leading
// '+', no white space, no hexadecimal).
bool parseReal(std::string_view text, double& value) {
  if (text.empty()) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

struct RealRange {
  double min;
  double max;
  std::string_view text;  // the range in words, for the message
};

constexpr RealRange kRate{0, 1, "a number from 0 to 1"};
constexpr RealRange kTime{0, kMaxDelay, "a number from 0 to 2147483647"};
constexpr RealRange kBurst{1, std::numeric_limits<double>::max(), "a number of 1 or more"};

struct RealOption {
  std::string_view name;
  RealRange range;
  double ProfileOptions::*field;  // null for --burst-length, which is optional
};

constexpr RealOption kRealOptions[] = {
    {"--loss-rate", kRate, &ProfileOptions::lossRate},
    {"--burst-length", kBurst, nullptr},
    {"--delay", kTime, &ProfileOptions::delay},
    {"--jitter", kTime, &ProfileOptions::jitter},
    {"--correlation", kRate, &ProfileOptions::correlation},
    {"--spike-rate", kRate, &ProfileOptions::spikeRate},
    {"--spike-height", kTime, &ProfileOptions::spikeHeight},
};

const RealOption* realOptionNamed(std::string_view name) {
  for (const RealOption& option : kRealOptions) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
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

// The options given, each with its value as written (empty for a flag).
using GivenOptions = std::map<std::string_view, std::string_view>;

// Checks between options, once all are read.
bool checkCombination(const ProfileOptions& options, const GivenOptions& given,
                      std::string& message) {
  if (given.count("--count") == 0) {
    message = std::string(kProgram) + "--count is required\n";
    return false;
  }
  if (given.count("--spike-rate") != given.count("--spike-height")) {
    message = std::string(kProgram) + (given.count("--spike-rate") != 0
                                           ? "--spike-rate needs --spike-height\n"
                                           : "--spike-height needs --spike-rate\n");
    return false;
  }
  if (options.burstLength.has_value()) {
    if (given.count("--loss-rate") == 0) {
      message = std::string(kProgram) + "--burst-length needs --loss-rate\n";
      return false;
    }
    // The chance of entering a burst, p = P / (B (1 - P)), must be a
    // probability: bursts shorter than P / (1 - P) on average cannot reach
    // the loss rate (and no burst length reaches a loss rate of 1).
    const double p = options.lossRate / (*options.burstLength * (1 - options.lossRate));
    if (!(p <= 1)) {
      message = std::string(kProgram) + "--burst-length " +
                std::string(given.at("--burst-length")) + " is too short for --loss-rate " +
                std::string(given.at("--loss-rate")) +
                " (bursts must average at least P / (1 - P) packets)\n";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view profileUsage() {
  return kUsage;
}

ParseOutcome parseProfileOptions(const std::vector<std::string_view>& args, ProfileOptions& options,
                                 std::string& message) {
  GivenOptions given;
  auto fail = [&message](std::string text) {
    message = std::string(kProgram) + std::move(text) + "\n";
    return ParseOutcome::kError;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "-h" || name == "--help") {
      return ParseOutcome::kHelp;
    }
    if (name == "--no-reorder") {
      if (!given.emplace(name, std::string_view()).second) {
        return fail(std::string(name) + " given twice");
      }
      options.noReorder = true;
      continue;
    }
    static const std::set<std::string_view> kValued = {
        "--count",      "--seed",         "--loss-rate",         "--burst-length",
        "--delay",      "--jitter",       "--distribution",      "--correlation",
        "--spike-rate", "--spike-height", "--frames-per-packet", "-o"};
    if (kValued.count(name) == 0) {
      if (!name.empty() && name.front() == '-') {
        return fail("unknown option " + quoted(name));
      }
      return fail("unexpected argument " + quoted(name));
    }
    if (given.count(name) != 0) {
      return fail(std::string(name) + " given twice");
    }
    if (i + 1 == args.size()) {
      return fail(std::string(name) + " needs a value");
    }
    const std::string_view value = args[++i];
    given.emplace(name, value);
    const std::string head = std::string(name) + " needs ";

    if (const RealOption* real = realOptionNamed(name)) {
      double v = 0;
      if (!parseReal(value, v) || v < real->range.min || v > real->range.max) {
        return fail(head + std::string(real->range.text) + ", got " + quoted(value));
      }
      v = v == 0 ? 0.0 : v;  // no negative zero
      if (real->field != nullptr) {
        options.*real->field = v;
      } else {
        options.burstLength = v;
      }
    } else if (name == "--count") {
      std::uint64_t n = 0;
      if (!parseUnsigned(value, n) || n < 1 || n > 2147483647u) {
        return fail(head + "a whole number from 1 to 2147483647, got " + quoted(value));
      }
      options.count = static_cast<std::uint32_t>(n);
    } else if (name == "--seed") {
      if (!parseUnsigned(value, options.seed)) {
        return fail(head + "a whole number from 0 to 18446744073709551615, got " + quoted(value));
      }
    } else if (name == "--distribution") {
      const auto d = distributionNamed(value);
      if (!d) {
        return fail(head + "uniform, normal, pareto or paretonormal, got " + quoted(value));
      }
      options.distribution = *d;
    } else if (name == "--frames-per-packet") {
      // rtpsim packs one or two frames per packet.
      if (value != "1" && value != "2") {
        return fail(head + "1 or 2, got " + quoted(value));
      }
      options.framesPerPacket = value == "1" ? 1u : 2u;
    } else {  // -o
      if (value.empty()) {
        return fail(head + "a file name");
      }
      options.outputPath = value;
    }
  }
  return checkCombination(options, given, message) ? ParseOutcome::kRun : ParseOutcome::kError;
}

}  // namespace rtpsim
