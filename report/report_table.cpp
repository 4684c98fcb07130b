/*
 * Lays the rows of several traces out as aligned text, CSV or JSON. Each format first has
 * figures() reduce a row's report to strings, where an empty string stands for a figure that does
 * not exist, and then fills that gap in its own way: "-", nothing or null. The columns follow one
 * fixed order, with the delays per target last. Their headings come from `targets` but their
 * values from the report, so each report must hold its targets in the same number and order.
 */
#include "report/report_table.h"

#include <algorithm>
#include <cstdio>

#include "report/report_format.h"

namespace rtpsim::report {

namespace {

std::string shortest(double value) {
  return formatShortest(value);
}

// The figures of a row, as text in `format`'s way; empty when there is none.
struct Figures {
  std::string sent, loss, mean, p99, jitter;
  std::vector<std::string> delays;
};

// `forReader` picks rounded values and a loss in percent; otherwise numbers keep full precision
// and loss stays a fraction. A loss rate of 0.0777 is "7.77" for the reader and "0.0777" in CSV
// and JSON.
Figures figures(const ReceiverReport& r, bool forReader) {
  Figures f;
  f.sent = std::to_string(r.framesSent);
  // With no frames sent there is no rate to give, so the loss stays empty instead of reading as
  // zero.
  if (r.framesSent > 0) {
    f.loss = forReader ? formatFixed(100 * r.frameLossRate, 2) : shortest(r.frameLossRate);
  }
  if (r.delay) {
    f.mean = forReader ? formatFixed(r.delay->mean, 2) : shortest(r.delay->mean);
    f.p99 = std::to_string(r.delay->p99);
  }
  if (r.jitter) {
    f.jitter = forReader ? formatFixed(r.jitter->last, 2) : shortest(r.jitter->last);
  }
  for (const TargetDelay& t : r.targets) {
    // A target without a delay still takes its place, as an empty string, so that the delays after
    // it stay under their own headings.
    f.delays.push_back(t.playoutDelay ? std::to_string(*t.playoutDelay) : "");
  }
  return f;
}

// Valid UTF-8 kept, any other byte as U+FFFD.
std::string validUtf8(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const std::size_t length = utf8Length(text, k);
    if (length > 0) {
      out.append(text, k, length);
      k += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right behind a bad byte is still kept.
      ++k;
    }
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : validUtf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // The test goes through unsigned char because plain char may be signed: bytes of 0x80 and up
      // would then be negative and be escaped as control characters.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Inside the quotes a quote is doubled: a"b becomes "a""b".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string out = "\"";
  for (char c : text) {
    out += c == '"' ? "\"\"" : std::string(1, c);
  }
  return out + "\"";
}

std::string orNull(const std::string& figure) {
  return figure.empty() ? "null" : figure;
}

}  // namespace

std::string formatTextTable(const std::vector<TableRow>& rows,
                            const std::vector<LateLossTarget>& targets) {
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> header = {"trace",      "frames sent", "loss %",
                                     "mean delay", "p99 delay",   "jitter"};
  for (const LateLossTarget& t : targets) {
    header.push_back(formatPercent(t) + " % late");
  }
  cells.push_back(header);
  for (const TableRow& row : rows) {
    const Figures f = figures(row.report, true);
    std::vector<std::string> line = {row.trace, f.sent, f.loss, f.mean, f.p99, f.jitter};
    line.insert(line.end(), f.delays.begin(), f.delays.end());
    for (std::string& cell : line) {
      cell = cell.empty() ? "-" : cell;
    }
    cells.push_back(line);
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& line : cells) {
    for (std::size_t k = 0; k < line.size(); ++k) {
      // `widths` has one entry per heading, so no line may have more cells than the header.
      widths[k] = std::max(widths[k], line[k].size());
    }
  }
  std::string out;
  for (const auto& line : cells) {
    // The name on the left, the figures on the right of their columns.
    out += line[0] + std::string(widths[0] - line[0].size(), ' ');
    for (std::size_t k = 1; k < line.size(); ++k) {
      // Two spaces part the columns, then padding: "7.77" in a column 6 wide gets 2 + 6 - 4 = 4
      // spaces before it.
      out += std::string(2 + widths[k] - line[k].size(), ' ') + line[k];
    }
    out += '\n';
  }
  return out;
}

std::string formatCsvTable(const std::vector<TableRow>& rows,
                           const std::vector<LateLossTarget>& targets) {
  std::string out = "trace,framesSent,lossRate,meanDelay,p99Delay,jitter";
  for (const LateLossTarget& t : targets) {
    out += ",playoutDelayFor" + formatPercent(t) + "%";
  }
  out += '\n';
  for (const TableRow& row : rows) {
    const Figures f = figures(row.report, false);
    out += csvField(row.trace) + "," + f.sent + "," + f.loss + "," + f.mean + "," + f.p99 + "," +
           f.jitter;
    for (const std::string& d : f.delays) {
      out += "," + d;
    }
    out += '\n';
  }
  return out;
}

std::string formatJsonTable(const std::vector<TableRow>& rows,
                            const std::vector<LateLossTarget>& targets) {
  std::string out = "{\n  \"lateLossTargets\": [";
  for (std::size_t k = 0; k < targets.size(); ++k) {
    out += (k == 0 ? "" : ", ") + formatPercent(targets[k]);
  }
  out += "],\n  \"traces\": [";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Figures f = figures(rows[k].report, false);
    out += k == 0 ? "\n    " : ",\n    ";
    out += "{\"trace\": " + jsonString(rows[k].trace) + ", \"framesSent\": " + f.sent +
           ", \"lossRate\": " + orNull(f.loss) + ", \"meanDelay\": " + orNull(f.mean) +
           ", \"p99Delay\": " + orNull(f.p99) + ", \"jitter\": " + orNull(f.jitter) +
           ", \"playoutDelays\": [";
    for (std::size_t d = 0; d < f.delays.size(); ++d) {
      out += (d == 0 ? "" : ", ") + orNull(f.delays[d]);
    }
    out += "]}";
  }
  // Without rows the bracket closes at once, giving "traces": [].
  out += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace rtpsim::report
