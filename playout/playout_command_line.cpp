/*
 * Turns argv into a PlayoutSettings and, for a comparison, expands those settings into the list of
 * algorithms to run. Parsing goes in three stages: defaults are stored first, the shared
 * CommandLine then overwrites what was given, and last come the steps that need the whole line,
 * such as merging duplicate delays and refusing options that contradict each other.
 * comparedAlgorithms relies on that last stage, since it takes algorithmGiven, the spike
 * thresholds and the duplicate-free delay list as they stand.
 */
#include "playout/playout_command_line.h"

#include <set>

#include "base/error_message.h"
#include "report/report_command_line.h"

namespace rtpsim::playout {

namespace {

constexpr double kMaxThreshold = 1e9;

}  // namespace

std::vector<AlgorithmChoice> comparedAlgorithms(const PlayoutSettings& settings) {
  std::vector<AlgorithmChoice> algorithms;
  // The fixed entries start from the given choice, but kind and fixedDelay are overwritten for
  // each one.
  AlgorithmChoice choice = settings.algorithm;
  for (std::uint32_t delay : settings.playoutDelays) {
    choice.kind = AlgorithmKind::fixed;
    choice.fixedDelay = delay;
    algorithms.push_back(choice);
  }
  // Starting afresh keeps --algorithm's own parameters out of the adaptive entries, so percentile
  // runs here with its defaults even when --algorithm gave it others. Just the two spike
  // thresholds are carried over.
  choice = AlgorithmChoice{};
  choice.spikeThreshold = settings.algorithm.spikeThreshold;
  choice.spikeEnd = settings.algorithm.spikeEnd;
  for (AlgorithmKind kind : {AlgorithmKind::ewma, AlgorithmKind::ewmaFast, AlgorithmKind::min,
                             AlgorithmKind::spike, AlgorithmKind::percentile}) {
    choice.kind = kind;
    algorithms.push_back(choice);
  }
  if (settings.algorithmGiven) {
    // Names decide whether the given algorithm is already in the list. With the default delays
    // there are 21 fixed and 5 adaptive entries: fixed:40 matches one of them, while fixed:50
    // becomes a 27th.
    const std::string name = algorithmName(settings.algorithm);
    bool listed = false;
    for (const AlgorithmChoice& a : algorithms) {
      listed = listed || algorithmName(a) == name;
    }
    if (!listed) {
      algorithms.push_back(settings.algorithm);
    }
  }
  return algorithms;
}

CommandLineOutcome parsePlayoutCommandLine(int argc, const char* const* argv,
                                           PlayoutSettings& settings, std::string& message) {
  settings = PlayoutSettings{};
  for (std::uint32_t d = 0; d <= 400; d += 20) {
    settings.playoutDelays.push_back(d);
  }
  // The thresholds are parsed into locals and copied into settings.algorithm after the parse, so
  // they hold whether they come before or after --algorithm on the line.
  double spikeThreshold = AlgorithmChoice{}.spikeThreshold;
  double spikeEnd = AlgorithmChoice{}.spikeEnd;
  CommandLine line("rtpsim-playout",
                   "Plays a trace out as a receiver's playout buffer would: decides a playout\n"
                   "delay per segment by the algorithm chosen and reports what is late, dropped\n"
                   "and inserted; or compares every algorithm with the best any could do.",
                   "TRACE [PACKETFILE]");
  line.operand("TRACE", settings.trace, "trace file written by rtpsim (-: standard input)");
  line.operand("PACKETFILE", settings.packetFile, "the run's packet file, for -o", false);
  line.value("--algorithm", "NAME",
             "fixed:D (D in ms), ewma, ewma-fast, min, spike (default), percentile[:Q[,W]]",
             "fixed:D, ewma, ewma-fast, min, spike or percentile[:Q[,W]] (D a whole number, Q "
             "from 0 to 100, W from 1 to " +
                 std::to_string(kMaxWindow) + ")",
             [&settings](std::string_view v) { return parseAlgorithm(v, settings.algorithm); });
  // The range starts at 1, so a segmentFrames of 0 can only mean that the option was left out:
  // whole talkspurts.
  line.number<std::uint64_t>("--segment", settings.segmentFrames, 1, 0xFFFFFFFFu,
                             "decide every N frames of a talkspurt (default: once a talkspurt)");
  line.real("--spike-threshold", spikeThreshold, 0, kMaxThreshold,
            "spike: the delay jump in ms that starts a spike (default 100)", "MS");
  line.real("--spike-end", spikeEnd, 0, kMaxThreshold,
            "spike: the variation in ms at which it ends (default 8)", "MS");
  line.flag("--compare", settings.compare, "run every algorithm and the optimum side by side");
  line.value("--playout-delays", "LIST",
             "the fixed buffers of --compare, in ms (default: 0,20,...,400)",
             "comma-separated numbers from 0 to 4294967295", [&settings](std::string_view v) {
               return report::parsePlayoutDelays(v, settings.playoutDelays);
             });
  line.flag("--json", settings.json, "print the figures as one JSON object");
  line.text("--svg", settings.svg, "FILE", "with --compare: write a plot of the operating curves");
  line.text("--log", settings.log, "FILE", "write one CSV row per segment");
  line.text("-o", settings.output, "FILE", "write the decoder stream (G.192); needs PACKETFILE");
  line.value("--erasure-words", "none|same",
             "erasure words: none (default), or as many zeros as the last good frame",
             "none or same", [&settings](std::string_view v) {
               if (v != "none" && v != "same") {
                 return false;
               }
               settings.erasureWords = v == "same" ? ErasureWords::same : ErasureWords::none;
               return true;
             });
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  // Help and version leave here as well as errors, so the combination checks below never get in
  // their way.
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  // A delay given twice is one fixed buffer: every algorithm is compared
  // once, so that the excess names each once.
  std::set<std::uint32_t> seen;
  // insert() reports false in second for a delay already seen, so the first of each stays in its
  // place: 40,20,40 becomes 40,20. The set is captured by reference so that copies of the
  // predicate share it.
  std::erase_if(settings.playoutDelays,
                [&seen](std::uint32_t d) { return !seen.insert(d).second; });
  settings.algorithmGiven = line.given("--algorithm");
  settings.algorithm.spikeThreshold = spikeThreshold;
  settings.algorithm.spikeEnd = spikeEnd;
  // Sets the message and yields the error outcome in one step; the first check that fails decides
  // what is reported.
  const auto usage = [&message](const std::string& text) {
    message = usageFault(text);
    return CommandLineOutcome::error;
  };
  if (!settings.compare && line.given("--svg")) {
    return usage("--svg needs --compare");
  }
  // The delay list is filled by default, so its contents can't show whether the option was used;
  // given() can.
  if (!settings.compare && line.given("--playout-delays")) {
    return usage("--playout-delays needs --compare");
  }
  if (settings.compare && (line.given("-o") || line.given("--log"))) {
    return usage("-o and --log play one algorithm out, not with --compare");
  }
  if (!settings.output.empty() && settings.packetFile.empty()) {
    return usage("-o needs the packet file PACKETFILE");
  }
  // A packet file next to --compare ends here too, because -o has already been refused with
  // --compare.
  if (settings.output.empty() && !settings.packetFile.empty()) {
    return usage("the packet file PACKETFILE is read only for -o");
  }
  if (settings.output.empty() && line.given("--erasure-words")) {
    return usage("--erasure-words needs -o");
  }
  if (settings.trace == "-" && settings.packetFile == "-") {
    return usage("the trace and the packet file cannot both be standard input");
  }
  // Counts the outputs sent to "-", which would otherwise mix in one stream. The checks above keep
  // --svg apart from the other two, so the pair that can reach 2 is --log with -o.
  int toStdout = 0;
  for (const std::string* path : {&settings.svg, &settings.log, &settings.output}) {
    toStdout += *path == "-" ? 1 : 0;
  }
  if (toStdout > 1) {
    return usage("only one of --svg, --log and -o can write to standard output");
  }
  return CommandLineOutcome::run;
}

}  // namespace rtpsim::playout
