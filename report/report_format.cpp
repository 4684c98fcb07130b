/*
 * Writes a finished ReceiverReport either as text to be read or as one JSON object. Both
 * formatters go through the report in a fixed order and append to a single string, with the small
 * helpers turning numbers into text. The text shows loss rates as percentages, where the JSON
 * keeps them as fractions. A missing delay or jitter becomes a phrase with the reason in the text
 * and null in the JSON, so the top-level JSON keys are the same for every report. Interval starts
 * and lengths are written in seconds, while delays stay in time units.
 */
#include "report/report_format.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "base/json_text.h"

namespace rtpsim::report {

namespace {

// A JSON array of formatted items: on one line, or one item a line below
// the key (an empty array stays "[]").
std::string jsonArray(const std::vector<std::string>& items, bool itemPerLine) {
  if (items.empty()) {
    return "[]";
  }
  // The indents fit a key that stands two spaces deep, as those of formatJsonReport do: items go
  // to four spaces and the closing bracket returns to two.
  std::string out = itemPerLine ? "[\n    " : "[";
  const char* separator = itemPerLine ? ",\n    " : ", ";
  for (std::size_t k = 0; k < items.size(); ++k) {
    out += k == 0 ? "" : separator;
    out += items[k];
  }
  return out + (itemPerLine ? "\n  ]" : "]");
}

// Takes a fraction: 0.25 gives "25.00 %".
std::string percent(double rate) {
  return formatFixed(100.0 * rate, 2) + " %";
}

// Why a figure of the arrived packets is missing.
std::string noFigure(const ReceiverReport& r) {
  // Call it only for a figure known to be missing. It looks at framesSent alone and would say that
  // no packet arrived even of a report with arrivals.
  return r.framesSent == 0 ? "nothing was sent" : "no packet arrived";
}

std::string framesPerPacketText(const ReceiverReport& r) {
  std::string out = r.framesPerPacket == 2 ? "2 frames per packet" : "1 frame per packet";
  // There is no default case, so a compiler that checks switches can point out an enumerator added
  // later; until it gets a case, it would read as noSign.
  switch (r.framesPerPacketBasis) {
    case FramesPerPacketBasis::given:
      return out + " (as given)";
    case FramesPerPacketBasis::twoFrames:
      return out + " (a packet holds two frames)";
    case FramesPerPacketBasis::earlyFrame:
      return out + " (a frame arrived before its own timestamp: only a slot's second frame can)";
    case FramesPerPacketBasis::noSign:
      break;
  }
  return out + " (no packet holds two frames and no frame arrived before its timestamp)";
}

std::string padLeft(const std::string& text, std::size_t width) {
  // The size test also guards the subtraction, which is unsigned and would wrap around to a huge
  // count. Text wider than its column is kept whole and pushes the rest of the row to the right.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string intervalTable(const ReceiverReport& r) {
  std::string out = "intervals of " + formatSeconds(r.intervalLength) + " s of sending time";
  if (r.intervalPlayoutDelay) {
    out += ", late after a playout delay of " + std::to_string(*r.intervalPlayoutDelay) + ":\n";
  } else {
    out += ":\n";
  }
  if (r.intervals.empty()) {
    return out + "  " + noFigure(r) + "\n";
  }
  // The headings end at the widths padded to below: 12, 8, 8, 8, 12 and 11. A change to one needs
  // the same change to the other.
  out += "       start    sent    lost    late  mean delay  max delay\n";
  for (const IntervalStats& i : r.intervals) {
    out += padLeft(formatSeconds(i.start), 12) + padLeft(std::to_string(i.sent), 8) +
           padLeft(std::to_string(i.lost), 8) + padLeft(std::to_string(i.late), 8) +
           padLeft(i.meanDelay ? formatFixed(*i.meanDelay, 2) : "-", 12) +
           padLeft(i.maxDelay ? std::to_string(*i.maxDelay) : "-", 11) + "\n";
  }
  return out;
}

}  // namespace

std::string formatShortest(double value) {
  return jsonNumber(value);
}

// Gives the number of bytes in the UTF-8 sequence that starts at `at`, or 0 if the bytes there do
// not have that shape. `at` must be less than text.size(), since the lead byte is read before any
// check. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 & C0 is 80, so 2 is returned.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  const std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
  // Must come before the loop: it keeps the reads below inside the text when a sequence is cut off
  // at the end.
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

std::string formatFixed(double value, int decimals) {
  char text[64];
  // snprintf never writes past the buffer and ends the text with a zero even when it has to cut
  // it.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string formatSeconds(std::int64_t milliseconds) {
  // Divided as a double to keep the fraction: 1500 ms is 1.5 s, where whole-number division would
  // give 1.
  return jsonNumber(static_cast<double>(milliseconds) / 1000.0);
}

std::string formatTextReport(const ReceiverReport& r, bool intervals) {
  using std::to_string;
  std::string out;
  out += "frames:      " + to_string(r.framesSent) + " sent, " + to_string(r.framesArrived) +
         " arrived, " + to_string(r.framesLost) + " lost (" + percent(r.frameLossRate) + ")\n";
  out += "packets:     " + to_string(r.packetsSent) + " sent, " + to_string(r.packetsArrived) +
         " arrived, " + to_string(r.packetsLost) + " lost, " + to_string(r.packetsReordered) +
         " reordered\n";
  out += "duplicates:  " + to_string(r.packetsDuplicated) + "\n";
  out += "packing:     " + framesPerPacketText(r) + "\n";
  out += "loss bursts: " + to_string(r.burstCount) + ", longest " + to_string(r.longestBurst) +
         (r.longestBurst == 1 ? " packet\n" : " packets\n");
  // The map is ordered by run length, so the shortest bursts come first.
  for (const auto& [length, count] : r.burstHistogram) {
    out += "  " + to_string(length) + (length == 1 ? " packet:  " : " packets: ") +
           to_string(count) + "\n";
  }
  if (r.delay) {
    const DelayStats& d = *r.delay;
    out += "delay:       min " + to_string(d.min) + ", mean " + formatFixed(d.mean, 2) + ", p50 " +
           to_string(d.p50) + ", p95 " + to_string(d.p95) + ", p99 " + to_string(d.p99) + ", max " +
           to_string(d.max) + "\n";
  } else {
    out += "delay:       " + noFigure(r) + "\n";
  }
  if (r.jitter) {
    out += "jitter:      " + formatFixed(r.jitter->last, 2) + " (mean " +
           formatFixed(r.jitter->mean, 2) + ", max " + formatFixed(r.jitter->max, 2) + ")\n";
  } else {
    out += "jitter:      " + noFigure(r) + "\n";
  }
  out += "late loss (frames lost or later than the playout delay):\n";
  // With nothing sent every lossRate is empty and the loop below prints no row, so this one line
  // stands in for them all.
  if (r.framesSent == 0 && !r.lateLoss.empty()) {
    out += "  " + noFigure(r) + "\n";
  }
  for (const LateLoss& l : r.lateLoss) {
    if (l.lossRate) {
      char line[64];
      // The longest 32-bit delay has 10 digits and a rate of 1 prints as 100.00, so a row takes 23
      // characters of the 64. A delay of 60 with a rate of 0.0125 ends in "60:   1.25 %".
      std::snprintf(line, sizeof line, "  %10u: %6.2f %%\n", l.playoutDelay, 100.0 * *l.lossRate);
      out += line;
    }
  }
  if (!r.targets.empty()) {
    out += "playout delay for at most this share of frames late (losses not counted):\n";
    for (const TargetDelay& t : r.targets) {
      out += padLeft(formatPercent(t.target), 10) +
             " %: " + (t.playoutDelay ? to_string(*t.playoutDelay) : noFigure(r)) + "\n";
    }
  }
  if (intervals) {
    out += intervalTable(r);
  }
  return out;
}

// Each section writes the comma after itself, except the intervals, which come last. A section
// added behind them has to move that comma, or the result is no longer valid JSON.
std::string formatJsonReport(const ReceiverReport& r) {
  using std::to_string;
  std::string out = "{\n";
  out += "  \"frames\": {\"sent\": " + to_string(r.framesSent) +
         ", \"arrived\": " + to_string(r.framesArrived) + ", \"lost\": " + to_string(r.framesLost) +
         ", \"lossRate\": " + jsonNumber(r.frameLossRate) + "},\n";
  out += "  \"packets\": {\"sent\": " + to_string(r.packetsSent) +
         ", \"arrived\": " + to_string(r.packetsArrived) +
         ", \"lost\": " + to_string(r.packetsLost) +
         ", \"reordered\": " + to_string(r.packetsReordered) +
         ", \"duplicates\": " + to_string(r.packetsDuplicated) +
         ", \"framesPerPacket\": " + to_string(r.framesPerPacket) + "},\n";
  out += "  \"lossBursts\": {\"count\": " + to_string(r.burstCount) +
         ", \"longest\": " + to_string(r.longestBurst) + ", \"histogram\": {";
  // Empty before the first entry and a comma from then on, so an empty histogram gives {}. JSON
  // keys must be strings, hence the quotes around the lengths: three runs of 1 and one of 2 give
  // {"1": 3, "2": 1}.
  const char* separator = "";
  for (const auto& [length, count] : r.burstHistogram) {
    out += separator;
    out += '"';
    out += to_string(length);
    out += "\": ";
    out += to_string(count);
    separator = ", ";
  }
  out += "}},\n";
  if (r.delay) {
    const DelayStats& d = *r.delay;
    out += "  \"delay\": {\"min\": " + to_string(d.min) + ", \"mean\": " + jsonNumber(d.mean) +
           ", \"p50\": " + to_string(d.p50) + ", \"p95\": " + to_string(d.p95) +
           ", \"p99\": " + to_string(d.p99) + ", \"max\": " + to_string(d.max) + "},\n";
  } else {
    out +=
        "  \"delay\": {\"min\": null, \"mean\": null, \"p50\": null, \"p95\": null, \"p99\": null, "
        "\"max\": null},\n";
  }
  if (r.jitter) {
    out += "  \"jitter\": " + jsonNumber(r.jitter->last) +
           ", \"jitterMean\": " + jsonNumber(r.jitter->mean) +
           ", \"jitterMax\": " + jsonNumber(r.jitter->max) + ",\n";
  } else {
    out += "  \"jitter\": null, \"jitterMean\": null, \"jitterMax\": null,\n";
  }
  std::vector<std::string> items;
  for (const LateLoss& l : r.lateLoss) {
    items.push_back("{\"playoutDelay\": " + to_string(l.playoutDelay) +
                    ", \"lossRate\": " + jsonOptional(l.lossRate) + "}");
  }
  out += "  \"lateLoss\": " + jsonArray(items, true) + ",\n";
  // The vector is used for both arrays; without this the late-loss items would appear again among
  // the targets.
  items.clear();
  for (const TargetDelay& t : r.targets) {
    // The percentage goes in without quotes, so formatPercent has to return text that is also a
    // JSON number.
    items.push_back("{\"percent\": " + formatPercent(t.target) +
                    ", \"playoutDelay\": " + jsonOptional(t.playoutDelay) + "}");
  }
  out += "  \"lateLossTargets\": " + jsonArray(items, false) + ",\n";
  out += "  \"intervalLength\": " + formatSeconds(r.intervalLength) +
         ", \"intervalPlayoutDelay\": " + jsonOptional(r.intervalPlayoutDelay) + ",\n";
  // One interval a line, written in place: of a long run there are many.
  out += "  \"intervals\": ";
  if (r.intervals.empty()) {
    out += "[]";
  } else {
    // An estimate of the room a row takes, not a limit: the string still grows if rows are longer.
    // It saves copying the text again and again as it grows.
    out.reserve(out.size() + 112 * r.intervals.size());
    // The first separator opens the array and the later ones divide its rows. With no interval the
    // bracket would never be opened, which is why the empty case is written apart.
    const char* separator = "[\n    ";
    // Appended piece by piece, without a string for each.
    const auto whole = [&out](auto value) {
      // 24 characters hold any 64-bit number, the longest of which takes 20 with its sign.
      char digits[24];
      // to_chars writes no closing zero, so the end of the digits is taken from the pointer it
      // returns.
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    for (const IntervalStats& i : r.intervals) {
      out += separator;
      out += "{\"start\": ";
      out += formatSeconds(i.start);
      out += ", \"sent\": ";
      whole(i.sent);
      out += ", \"lost\": ";
      whole(i.lost);
      out += ", \"late\": ";
      whole(i.late);
      out += ", \"meanDelay\": ";
      out += i.meanDelay ? jsonNumber(*i.meanDelay) : "null";
      out += ", \"maxDelay\": ";
      if (i.maxDelay) {
        whole(*i.maxDelay);
      } else {
        out += "null";
      }
      out += '}';
      separator = ",\n    ";
    }
    out += "\n  ]";
  }
  out += "\n";
  out += "}\n";
  return out;
}

}  // namespace rtpsim::report
