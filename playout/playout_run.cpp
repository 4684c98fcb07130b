/*
 * Takes a playout run from its settings to its written results. The trace is read in batches into
 * the engine, which reports back through OutputSink to the decoder stream and the log, and fills
 * the hull when algorithms are compared. Output paths are checked before runPlayout opens a file,
 * and the stream and the log are committed only after the engine and the packet records have
 * finished. The figures come last. A step that fails ends the run with false and the message it
 * left.
 */
#include "playout/playout_run.h"

#include <optional>
#include <span>
#include <vector>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "playout/decoder_stream.h"
#include "playout/operating_plot.h"
#include "playout/optimum_hull.h"
#include "playout/packet_records.h"
#include "playout/playout_engine.h"
#include "playout/playout_figures.h"
#include "playout/playout_trace.h"
#include "playout/segment_log.h"

namespace rtpsim::playout {

namespace {

// Refers to the path inside the settings instead of copying it, so an Output must not outlive
// them.
struct Output {
  const std::string& path;
  const char* what;
};

bool checkOutputs(const PlayoutSettings& s, std::string& message) {
  const Output outputs[] = {{s.log, "log"}, {s.output, "decoder stream"}, {s.svg, "plot"}};
  for (std::size_t k = 0; k < std::size(outputs); ++k) {
    const Output& out = outputs[k];
    if (out.path.empty()) {
      continue;
    }
    if (!checkNotInput(s.trace, "trace file", out.path, out.what, message) ||
        (!s.packetFile.empty() &&
         !checkNotInput(s.packetFile, "packet file", out.path, out.what, message))) {
      return false;
    }
    // Standard output always carries the figures or one of the outputs;
    // replacing the file it leads to would leave that in a file without a
    // name.
    if (out.path != "-" && sameFile(out.path, "-")) {
      message =
          fileFault("cannot write " + std::string(out.what), out.path, "it is standard output");
      return false;
    }
    // Looking only at the outputs before this one meets each pair once: stream with log, then plot
    // with log and with stream. The message names the later one as the output that cannot be
    // written.
    for (std::size_t j = 0; j < k; ++j) {
      const Output& other = outputs[j];
      if (!other.path.empty() && out.path != "-" && other.path != "-" &&
          (out.path == other.path || sameFile(out.path, other.path))) {
        message = fileFault("cannot write " + std::string(out.what), out.path,
                            "it is the " + std::string(other.what) + " " + other.path);
        return false;
      }
    }
  }
  // The figures go to standard output unless an output takes it there.
  if (s.svg != "-" && s.log != "-" && s.output != "-" &&
      (!checkNotInput(s.trace, "trace file", "-", "figures", message) ||
       (!s.packetFile.empty() &&
        !checkNotInput(s.packetFile, "packet file", "-", "figures", message)))) {
    return false;
  }
  return true;
}

// The first algorithm's playout into the decoder stream and the log.
class OutputSink : public PlayoutSink {
 public:
  // The pointers are not owned and must outlive the sink. A null one means that part was not asked
  // for: its method then does nothing and reports success.
  OutputSink(PacketRecords* records, OutputFile* stream, OutputFile* log, ErasureWords erasureWords)
      : records_(records), stream_(stream), log_(log), decoder_(erasureWords) {}

  bool arrival(const SentFrame& frame, std::vector<std::uint8_t>& bytes,
               std::string& message) override {
    // Without packet records the bytes are left as the caller passed them.
    return records_ == nullptr || records_->take(frame, bytes, message);
  }
  bool period(const Period& period, std::string& message) override {
    return stream_ == nullptr || decoder_.write(period, *stream_, message);
  }
  bool segment(const SegmentRow& row, std::string& message) override {
    return log_ == nullptr || log_->append(segmentLogRow(row), message);
  }

 private:
  PacketRecords* records_;
  OutputFile* stream_;
  OutputFile* log_;
  DecoderStream decoder_;
};

}  // namespace

bool runPlayout(const PlayoutSettings& settings, std::string& message) {
  if (!checkOutputs(settings, message)) {
    return false;
  }
  PlayoutTrace trace;
  if (!trace.open(settings.trace, message)) {
    return false;
  }
  std::optional<PacketRecords> records;
  if (!settings.packetFile.empty()) {
    records.emplace();
    if (!records->open(settings.packetFile, settings.trace, message)) {
      return false;
    }
  }
  OutputFile stream;
  OutputFile log;
  if (!settings.output.empty() && !stream.open(settings.output, "decoder stream", message)) {
    return false;
  }
  // The header is appended here, before the engine can send a segment, so that it comes ahead of
  // the rows.
  if (!settings.log.empty() &&
      (!log.open(settings.log, "log", message) || !log.append(segmentLogHeader(), message))) {
    return false;
  }
  const std::vector<AlgorithmChoice> algorithms =
      settings.compare ? comparedAlgorithms(settings) : std::vector{settings.algorithm};
  OutputSink sink(records ? &*records : nullptr, settings.output.empty() ? nullptr : &stream,
                  settings.log.empty() ? nullptr : &log, settings.erasureWords);
  // With neither a stream nor a log the engine gets no sink at all, and none of the sink's methods
  // is called.
  const bool sinkWanted = !settings.output.empty() || !settings.log.empty();
  std::optional<OptimumHull> hull;
  if (settings.compare) {
    hull.emplace();
  }
  PlayoutEngine engine(algorithms, settings.segmentFrames, sinkWanted ? &sink : nullptr,
                       hull ? &*hull : nullptr);

  // One buffer serves every batch, so the loop allocates no new vector per step.
  std::vector<SentFrame> frames(256);
  while (true) {
    std::size_t count = 0;
    const report::TraceReader::Step step = trace.next(frames, count, message);
    if (step == report::TraceReader::Step::fault) {
      return false;
    }
    // The count is not looked at on this step, so frames must come with a step of their own before
    // the end.
    if (step == report::TraceReader::Step::end) {
      break;
    }
    // Only the first count frames belong to this step; those behind them may be left from an
    // earlier batch.
    const std::span<const SentFrame> batch(frames.data(), count);
    if (!engine.add(batch, message)) {
      return false;
    }
  }
  if (!engine.finish(message) || (records && !records->finish(message))) {
    return false;
  }
  // A fault in the trace, the engine or the packet file has returned before this point, so neither
  // file is committed for a run that broke off. The log goes first: if the stream's commit fails,
  // the log's has already been made.
  if ((!settings.log.empty() && !log.commit(message)) ||
      (!settings.output.empty() && !stream.commit(message))) {
    return false;
  }

  TextNotes notes;
  notes.talkspurts = engine.talkspurts();
  notes.oneTalkspurt = notes.talkspurts == 1 && settings.segmentFrames == 0;
  std::string text;
  if (settings.compare) {
    // The hull is finished after the last frame has gone in and before compareWithOptimum reads
    // its vertices.
    hull->finish();
    std::vector<AlgorithmFigures> figures;
    for (std::size_t a = 0; a < algorithms.size(); ++a) {
      // The engine numbers its counts in the order of the list it was built with, so the same
      // index joins a name to its figures.
      figures.push_back({algorithmName(algorithms[a]), engine.counts(a)});
    }
    const Comparison comparison = compareWithOptimum(std::move(figures), *hull);
    // The plot is drawn from the comparison, so it is written only in this branch, and before the
    // figures: if it fails, no figures are printed.
    if (!settings.svg.empty() &&
        !writeOutputFile(settings.svg, "plot",
                         renderOperatingPlot(comparison, settings.playoutDelays.size()), message)) {
      return false;
    }
    text =
        settings.json ? formatComparisonJson(comparison) : formatComparisonText(comparison, notes);
  } else {
    const AlgorithmFigures figures{algorithmName(algorithms.front()), engine.counts(0)};
    text = settings.json ? formatJson(figures) : formatText(figures, notes);
  }
  // Standard output already carries the plot, the log or the stream, and figures added to it would
  // be mixed into that output. The run still counts as a success.
  if (settings.svg == "-" || settings.log == "-" || settings.output == "-") {
    return true;
  }
  return writeOutputFile("-", "figures", text, message);
}

int playoutMain(int argc, const char* const* argv) {
  return runCommandLine<PlayoutSettings>("rtpsim-playout", argc, argv, parsePlayoutCommandLine,
                                         runPlayout);
}

}  // namespace rtpsim::playout
