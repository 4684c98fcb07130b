/*
 * Turns the counts of a playout run into rates, a comparison with the optimum hull, and text or
 * JSON. compareWithOptimum builds the vectors that both comparison formatters then read by the
 * algorithm's index, so it runs before them and those vectors must stay as long as the list of
 * algorithms. A figure that does not exist, such as a rate when nothing was sent, travels as an
 * empty optional until it is written out. Nothing is kept between calls.
 */
#include "playout/playout_figures.h"

#include <algorithm>

#include "base/json_text.h"
#include "report/report_format.h"

namespace rtpsim::playout {

namespace {

using report::formatFixed;

// Every rate here is divided in this function, so a run with nothing sent gives none instead of
// the NaN of 0.0 / 0.0. Both counts become doubles first, as a division of whole numbers would
// drop the fraction: 7 of 90 gives about 0.0778, not 0.
std::optional<double> share(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) {
    return std::nullopt;
  }
  return static_cast<double>(part) / static_cast<double>(whole);
}

// " (7.77 %)", or nothing when nothing was sent.
std::string percentOf(std::uint64_t part, std::uint64_t whole) {
  const std::optional<double> rate = share(part, whole);
  return rate ? " (" + formatFixed(100 * *rate, 2) + " %)" : "";
}

std::string optionalFixed(const std::optional<double>& value) {
  return value ? formatFixed(*value, 2) : "-";
}

// Text that already fills the width is returned whole, not cut, so a long figure pushes the rest
// of its row to the right. The test also keeps width - text.size() from wrapping round, as both
// are unsigned.
std::string padLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string framesLine(const PlayoutCounts& c) {
  return "frames:         " + std::to_string(c.framesSent) + " sent, " + std::to_string(c.lost) +
         " lost" + percentOf(c.lost, c.framesSent) + "\n";
}

std::string segmentsLine(const PlayoutCounts& c, const TextNotes& notes) {
  return "segments:       " + std::to_string(c.segments) + " decided (" +
         std::to_string(notes.talkspurts) +
         (notes.talkspurts == 1 ? " talkspurt)\n" : " talkspurts)\n");
}

std::string noteLines(const TextNotes& notes) {
  if (!notes.oneTalkspurt) {
    return "";
  }
  return "note:           the trace is one talkspurt, so every algorithm decides once;\n"
         "                --segment N lets it decide again every N frames\n";
}

// Ends without a newline, so that formatJson can close the line and formatComparisonJson can put
// commas between objects. The name goes between the quotes as it stands, so it must hold no quote,
// backslash or control character.
std::string algorithmObject(const AlgorithmFigures& f) {
  const PlayoutCounts& c = f.counts;
  return "{\"algorithm\": \"" + f.algorithm +
         "\", \"framesSent\": " + std::to_string(c.framesSent) +
         ", \"lost\": " + std::to_string(c.lost) + ", \"late\": " + std::to_string(c.late) +
         ", \"lateRate\": " + jsonOptional(lateRate(c)) +
         ", \"unplayableRate\": " + jsonOptional(unplayableRate(c)) +
         ", \"meanPlayoutDelay\": " + jsonOptional(meanPlayoutDelay(c)) +
         ", \"maxPlayoutDelay\": " + jsonOptional(c.maxPlayoutDelay) +
         ", \"segments\": " + std::to_string(c.segments) +
         ", \"inserted\": " + std::to_string(c.inserted) +
         ", \"dropped\": " + std::to_string(c.dropped) + "}";
}

}  // namespace

std::optional<double> lateRate(const PlayoutCounts& c) {
  return share(c.late, c.framesSent);
}

// Adding the three counts is right only while a frame is counted under at most one of them. With
// 1000 sent, 20 lost, 30 late and 5 dropped the rate is 0.055.
std::optional<double> unplayableRate(const PlayoutCounts& c) {
  return share(c.lost + c.late + c.dropped, c.framesSent);
}

std::optional<double> droppedRate(const PlayoutCounts& c) {
  return share(c.dropped, c.framesSent);
}

Comparison compareWithOptimum(std::vector<AlgorithmFigures> algorithms, const OptimumHull& hull) {
  Comparison comparison;
  // From here on the list is read through comparison, as the parameter has been moved from.
  comparison.algorithms = std::move(algorithms);
  // A vertex holds a number of late frames. Its share is taken of what the first algorithm was
  // sent, which stands for all of them because they play the same trace. With no algorithms the
  // number sent is 0 and the shares are none.
  for (const HullVertex& v : hull.vertices()) {
    const std::uint64_t sent =
        comparison.algorithms.empty() ? 0 : comparison.algorithms.front().counts.framesSent;
    comparison.optimum.push_back({v.late, share(v.late, sent), hull.meanPlayoutDelay(v)});
  }
  for (const AlgorithmFigures& f : comparison.algorithms) {
    const std::optional<double> mean = meanPlayoutDelay(f.counts);
    // The hull is asked by a number of frames, not by a share. Dropped frames count with the late
    // ones, so an algorithm that shortens its delay by dropping is held against an optimum that
    // gives up as many frames.
    const std::optional<double> best =
        hull.meanAt(static_cast<double>(f.counts.late + f.counts.dropped));
    comparison.optimumDelay.push_back(best);
    // A mean of 62.5 against an optimum of 50 gives an excess of 12.5. An entry is added even when
    // there is no excess, or the later ones would slip to the wrong algorithm.
    comparison.excess.push_back(mean && best ? std::optional<double>(*mean - *best) : std::nullopt);
  }
  return comparison;
}

std::string formatText(const AlgorithmFigures& f, const TextNotes& notes) {
  const PlayoutCounts& c = f.counts;
  std::string out = "algorithm:      " + f.algorithm + "\n";
  out += framesLine(c);
  out += "late:           " + std::to_string(c.late) + percentOf(c.late, c.framesSent) + "\n";
  out += "dropped:        " + std::to_string(c.dropped) + percentOf(c.dropped, c.framesSent) + "\n";
  const std::uint64_t unplayable = c.lost + c.late + c.dropped;
  out += "unplayable:     " + std::to_string(unplayable) + percentOf(unplayable, c.framesSent) +
         ": lost, late or dropped\n";
  out += "inserted:       " + std::to_string(c.inserted) +
         (c.inserted == 1 ? " concealment frame\n" : " concealment frames\n");
  out += segmentsLine(c, notes);
  // The largest delay is read without a check of its own, so it has to exist whenever the mean
  // does. Without a mean, the number sent tells an empty trace from one of which nothing arrived.
  if (const std::optional<double> mean = meanPlayoutDelay(c)) {
    out += "playout delay:  mean " + formatFixed(*mean, 2) + ", max " +
           std::to_string(*c.maxPlayoutDelay) + "\n";
  } else {
    out += std::string("playout delay:  none: ") +
           (c.framesSent == 0 ? "nothing was sent\n" : "no frame arrived\n");
  }
  return out + noteLines(notes);
}

std::string formatComparisonText(const Comparison& comparison, const TextNotes& notes) {
  if (comparison.algorithms.empty()) {
    return "";
  }
  // Sent, lost and segments are printed once, from the first algorithm, and stand for all the
  // rows.
  const PlayoutCounts& first = comparison.algorithms.front().counts;
  std::string out = framesLine(first) + segmentsLine(first, notes);
  // The heading "algorithm" has 9 letters, so the column is never narrower than its heading.
  std::size_t width = 9;
  for (const AlgorithmFigures& f : comparison.algorithms) {
    width = std::max(width, f.algorithm.size());
  }
  out += padRight("algorithm", width) + "  late %  dropped %  mean delay  optimum  excess\n";
  for (std::size_t k = 0; k < comparison.algorithms.size(); ++k) {
    const PlayoutCounts& c = comparison.algorithms[k].counts;
    const auto percent = [](const std::optional<double>& rate) {
      return rate ? formatFixed(100 * *rate, 2) : std::string("-");
    };
    // The widths 8, 11, 12, 9 and 8 are those of the headings above with their two leading spaces:
    // "  late %" is 8 characters, "  dropped %" is 11. A change to a heading needs the same change
    // here.
    out += padRight(comparison.algorithms[k].algorithm, width) + padLeft(percent(lateRate(c)), 8) +
           padLeft(percent(droppedRate(c)), 11) + padLeft(optionalFixed(meanPlayoutDelay(c)), 12) +
           padLeft(optionalFixed(comparison.optimumDelay[k]), 9) +
           padLeft(optionalFixed(comparison.excess[k]), 8) + "\n";
  }
  if (comparison.optimum.empty()) {
    out += std::string("optimum:        none: ") +
           (first.framesSent == 0 ? "nothing was sent\n" : "no frame arrived\n");
  } else {
    // With a single vertex, front and back are the same point and the range prints it twice.
    const OptimumPoint& a = comparison.optimum.front();
    const OptimumPoint& b = comparison.optimum.back();
    out +=
        "optimum:        the least mean playout delay for a share of late and dropped\n"
        "                frames; " +
        std::to_string(comparison.optimum.size()) +
        (comparison.optimum.size() == 1 ? " vertex" : " vertices") + ", from " +
        optionalFixed(a.lateRate ? std::optional<double>(100 * *a.lateRate) : std::nullopt) +
        " % late at " + formatFixed(a.meanPlayoutDelay, 2) + " to " +
        optionalFixed(b.lateRate ? std::optional<double>(100 * *b.lateRate) : std::nullopt) +
        " % at " + formatFixed(b.meanPlayoutDelay, 2) + "\n";
    out += "excess:         mean delay less the optimum's at the same share, in ms\n";
  }
  return out + noteLines(notes);
}

std::string formatJson(const AlgorithmFigures& figures) {
  return algorithmObject(figures) + "\n";
}

std::string formatComparisonJson(const Comparison& comparison) {
  std::string out = "{\n  \"algorithms\": [";
  for (std::size_t k = 0; k < comparison.algorithms.size(); ++k) {
    // The separator goes before each object, so no comma follows the last one. An empty list
    // closes on the line it was opened on, as [].
    out += (k == 0 ? "\n    " : ",\n    ") + algorithmObject(comparison.algorithms[k]);
  }
  out += comparison.algorithms.empty() ? "],\n" : "\n  ],\n";
  out += "  \"optimum\": [";
  for (std::size_t k = 0; k < comparison.optimum.size(); ++k) {
    const OptimumPoint& p = comparison.optimum[k];
    // The std::string is needed because two character pointers cannot be joined with +.
    out += (k == 0 ? "\n    " : ",\n    ") + std::string("{\"late\": ") + std::to_string(p.late) +
           ", \"lateRate\": " + jsonOptional(p.lateRate) +
           ", \"meanPlayoutDelay\": " + jsonNumber(p.meanPlayoutDelay) + "}";
  }
  out += comparison.optimum.empty() ? "],\n" : "\n  ],\n";
  out += "  \"excess\": {";
  for (std::size_t k = 0; k < comparison.algorithms.size(); ++k) {
    out += (k == 0 ? "" : ", ") + std::string("\"") + comparison.algorithms[k].algorithm +
           "\": " + jsonOptional(comparison.excess[k]);
  }
  return out + "}\n}\n";
}

}  // namespace rtpsim::playout
