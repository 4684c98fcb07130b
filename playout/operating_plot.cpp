#include "playout/operating_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/report_format.h"

namespace rtpsim::playout {

namespace {

constexpr double kLeft = 84;
constexpr double kRight = 690;
constexpr double kTop = 72;
constexpr double kBottom = 568;
constexpr double kInset = 10;
constexpr double kZeroX = kLeft + 22;    // the column of a share of 0
constexpr double kLogLeft = kLeft + 58;  // where the logarithmic axis begins
constexpr double kLogRight = kRight - kInset;
constexpr double kLegendLeft = 712;

constexpr const char* kFixedColour = "#3b6fb6";
constexpr const char* kOptimumColour = "#1f8f4f";
constexpr const char* kPalette[] = {"#d62728", "#e07b00", "#8e44ad", "#8c564b",
                                    "#d6338a", "#138d9c", "#7f7f00"};

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string text(double x, double y, const std::string& content, const std::string& attributes) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + attributes + ">" + content +
         "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
         num(y2) + "\" " + attributes + "/>\n";
}

struct Point {
  double x;
  double y;
};

std::string polyline(const std::vector<Point>& points, const std::string& attributes) {
  std::string out = "<polyline fill=\"none\" " + attributes + " points=\"";
  for (std::size_t k = 0; k < points.size(); ++k) {
    out += (k == 0 ? "" : " ") + num(points[k].x) + "," + num(points[k].y);
  }
  return out + "\"/>\n";
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most about
// eight ticks up to `range`.
double tickStep(double range) {
  const double raw = range / 8;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      return m * power;
    }
  }
  return 10 * power;
}

// A decade of the axis in per cent: "0.01 %", "1 %", "100 %".
std::string decadeLabel(int exponent) {
  char label[32];
  std::snprintf(label, sizeof label, "%.*f %%", std::max(0, -exponent), std::pow(10.0, exponent));
  return label;
}

// Where the axes sit and what they show.
struct Axes {
  int lowDecade = -2;  // the logarithmic axis runs from 10^lowDecade % to 100 %
  double yMax = 1;

  double x(double percent) const {
    if (percent <= 0) {
      return kZeroX;
    }
    const double span = 2.0 - lowDecade;
    return kLogLeft + (std::log10(percent) - lowDecade) / span * (kLogRight - kLogLeft);
  }
  double y(double ms) const { return kBottom - kInset - ms / yMax * (kBottom - kTop - 2 * kInset); }
};

// The share of late or dropped frames of an algorithm, in per cent.
double missedPercent(const PlayoutCounts& c) {
  return c.framesSent == 0
             ? 0.0
             : 100.0 * static_cast<double>(c.late + c.dropped) / static_cast<double>(c.framesSent);
}

std::string axes(const Axes& a) {
  std::string out;
  out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(kRight - kLeft) +
         "\" height=\"" + num(kBottom - kTop) + "\" fill=\"none\" stroke=\"#333333\"/>\n";
  // The column of 0 and the break before the logarithmic axis.
  out += line(kZeroX, kBottom, kZeroX, kBottom + 5, "stroke=\"#333333\"");
  out += text(kZeroX, kBottom + 20, "0", "text-anchor=\"middle\"");
  const double breakX = (kZeroX + kLogLeft) / 2;
  out += line(breakX - 5, kBottom + 6, breakX + 1, kBottom - 6, "stroke=\"#333333\"");
  out += line(breakX - 1, kBottom + 6, breakX + 5, kBottom - 6, "stroke=\"#333333\"");
  out += line(breakX, kTop, breakX, kBottom, "stroke=\"#cccccc\" stroke-dasharray=\"2,3\"");
  for (int e = a.lowDecade; e <= 2; ++e) {
    const double x = a.x(std::pow(10.0, e));
    out += line(x, kTop, x, kBottom, "stroke=\"#dddddd\"");
    out += line(x, kBottom, x, kBottom + 5, "stroke=\"#333333\"");
    out += text(x, kBottom + 20, decadeLabel(e), "text-anchor=\"middle\"");
    for (int m = 2; m <= 9 && e < 2; ++m) {
      const double minor = a.x(m * std::pow(10.0, e));
      out += line(minor, kTop, minor, kBottom, "stroke=\"#f0f0f0\"");
      out += line(minor, kBottom, minor, kBottom + 3, "stroke=\"#333333\"");
    }
  }
  const double step = tickStep(a.yMax);
  for (double v = 0; v <= a.yMax + 1e-9; v += step) {
    const double y = a.y(v);
    out += line(kLeft, y, kRight, y, "stroke=\"#eeeeee\"");
    out += line(kLeft - 5, y, kLeft, y, "stroke=\"#333333\"");
    char label[32];
    std::snprintf(label, sizeof label, "%g", v);
    out += text(kLeft - 8, y + 4, label, "text-anchor=\"end\"");
  }
  out +=
      text((kLogLeft + kLogRight) / 2, kBottom + 44,
           "frames late or dropped (% of the frames sent, logarithmic)", "text-anchor=\"middle\"");
  out +=
      text(24, (kTop + kBottom) / 2, "mean playout delay (ms)",
           "text-anchor=\"middle\" transform=\"rotate(-90 24 " + num((kTop + kBottom) / 2) + ")\"");
  return out;
}

// The optimum as it runs on the axes: straight between its vertices in
// frames, so curved on the logarithmic axis, which samples it; the stretch
// from no late frame to the axis' first decade crosses the break dotted.
std::string optimumCurve(const Comparison& c, const Axes& a, double sent) {
  std::vector<Point> solid;
  std::string out;
  const auto add = [&solid](Point p) {
    if (solid.empty() || std::fabs(p.x - solid.back().x) >= 0.5 ||
        std::fabs(p.y - solid.back().y) >= 0.5) {
      solid.push_back(p);
    }
  };
  const double low = std::pow(10.0, a.lowDecade);
  for (std::size_t k = 0; k + 1 < c.optimum.size(); ++k) {
    const OptimumPoint& from = c.optimum[k];
    const OptimumPoint& to = c.optimum[k + 1];
    double p0 = 100.0 * static_cast<double>(from.late) / sent;
    const double p1 = 100.0 * static_cast<double>(to.late) / sent;
    const auto at = [&](double p) {
      const double s = (p / 100.0 * sent - static_cast<double>(from.late)) /
                       static_cast<double>(to.late - from.late);
      return from.meanPlayoutDelay + s * (to.meanPlayoutDelay - from.meanPlayoutDelay);
    };
    if (p0 <= 0) {
      const Point zero{kZeroX, a.y(from.meanPlayoutDelay)};
      out += "<circle cx=\"" + num(zero.x) + "\" cy=\"" + num(zero.y) + "\" r=\"3\" fill=\"" +
             kOptimumColour + "\"/>\n";
      const double start = std::min(low, p1);
      out += line(zero.x, zero.y, a.x(start), a.y(at(start)),
                  std::string("stroke=\"") + kOptimumColour +
                      "\" stroke-width=\"2\" stroke-dasharray=\"2,3\"");
      p0 = start;
    }
    const double span = a.x(p1) - a.x(p0);
    const int steps = std::clamp(static_cast<int>(span / 3), 1, 48);
    for (int s = 0; s <= steps; ++s) {
      const double p =
          std::pow(10.0, std::log10(p0) + (std::log10(p1) - std::log10(p0)) * s / steps);
      add({a.x(p), a.y(at(p))});
    }
  }
  if (c.optimum.size() == 1) {
    const OptimumPoint& only = c.optimum.front();
    add({a.x(only.lateRate.value_or(0) * 100), a.y(only.meanPlayoutDelay)});
  }
  if (solid.size() > 1) {
    out += polyline(solid, std::string("stroke=\"") + kOptimumColour + "\" stroke-width=\"2.5\"");
  }
  return out;
}

// The fixed buffers by playout delay: a share of 0 in the column of 0,
// the stretch across the break dotted.
std::string fixedCurve(const Comparison& c, std::size_t fixedCount, const Axes& a) {
  std::vector<std::pair<double, double>> points;  // delay, share in per cent
  for (std::size_t k = 0; k < fixedCount; ++k) {
    const std::optional<double> mean = meanPlayoutDelay(c.algorithms[k].counts);
    if (mean) {
      points.push_back({*mean, missedPercent(c.algorithms[k].counts)});
    }
  }
  std::sort(points.begin(), points.end());
  std::string out;
  const std::string stroke = std::string("stroke=\"") + kFixedColour + "\" stroke-width=\"1.8\"";
  for (std::size_t k = 1; k < points.size(); ++k) {
    const bool crosses = (points[k - 1].second > 0) != (points[k].second > 0);
    out += line(a.x(points[k - 1].second), a.y(points[k - 1].first), a.x(points[k].second),
                a.y(points[k].first), crosses ? stroke + " stroke-dasharray=\"2,3\"" : stroke);
  }
  double lastLabelY = 1e9;
  for (std::size_t k = points.size(); k-- > 0;) {
    const double x = a.x(points[k].second);
    const double y = a.y(points[k].first);
    out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"2.8\" fill=\"" + kFixedColour +
           "\"/>\n";
    // A label where it stays clear of the one above it.
    if (lastLabelY - y >= 14 || k + 1 == points.size()) {
      char label[32];
      std::snprintf(label, sizeof label, "%g", points[k].first);
      out +=
          text(x + 6, y - 4, label, std::string("font-size=\"10\" fill=\"") + kFixedColour + "\"");
      lastLabelY = y;
    }
  }
  return out;
}

}  // namespace

std::string renderOperatingPlot(const Comparison& c, std::size_t fixedCount) {
  const std::uint64_t sent = c.algorithms.empty() ? 0 : c.algorithms.front().counts.framesSent;
  const std::uint64_t lost = c.algorithms.empty() ? 0 : c.algorithms.front().counts.lost;
  std::string out =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kOperatingPlotWidth) +
      "\" height=\"" + std::to_string(kOperatingPlotHeight) + "\" viewBox=\"0 0 " +
      std::to_string(kOperatingPlotWidth) + " " + std::to_string(kOperatingPlotHeight) +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += text(kLeft, 28, "Mean playout delay against frames late or dropped",
              "font-size=\"17\" font-weight=\"bold\"");
  std::string subtitle = std::to_string(sent) + " frames sent, " + std::to_string(lost) + " lost";
  if (sent > 0) {
    subtitle +=
        " (" +
        report::formatFixed(100.0 * static_cast<double>(lost) / static_cast<double>(sent), 2) +
        " %, not counted as late)";
  }
  if (!c.algorithms.empty()) {
    subtitle += ", " + std::to_string(c.algorithms.front().counts.segments) + " segments decided";
  }
  out += text(kLeft, 50, subtitle, "fill=\"#555555\"");

  if (c.optimum.empty()) {
    out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(kRight - kLeft) +
           "\" height=\"" + num(kBottom - kTop) + "\" fill=\"none\" stroke=\"#333333\"/>\n";
    out += text((kLeft + kRight) / 2, (kTop + kBottom) / 2,
                sent == 0 ? "nothing was sent" : "no frame arrived",
                "text-anchor=\"middle\" font-size=\"16\" fill=\"#555555\"");
    return out + "</svg>\n";
  }

  // The axes take in every point: the smallest share above 0 sets the first
  // decade, the largest mean delay the top.
  Axes a;
  double smallest = 100;
  const auto take = [&](double percent, double ms) {
    if (percent > 0) {
      smallest = std::min(smallest, percent);
    }
    a.yMax = std::max(a.yMax, ms);
  };
  for (const OptimumPoint& p : c.optimum) {
    take(100.0 * p.lateRate.value_or(0), p.meanPlayoutDelay);
  }
  for (const AlgorithmFigures& f : c.algorithms) {
    if (const std::optional<double> mean = meanPlayoutDelay(f.counts)) {
      take(missedPercent(f.counts), *mean);
    }
  }
  a.lowDecade = std::clamp(static_cast<int>(std::floor(std::log10(smallest))), -6, 1);
  a.yMax = tickStep(a.yMax * 1.08) * std::ceil(a.yMax * 1.08 / tickStep(a.yMax * 1.08));
  out += axes(a);
  out += fixedCurve(c, fixedCount, a);
  out += optimumCurve(c, a, static_cast<double>(sent));

  // The other algorithms: a marker each, named beside it; a name that
  // would overlap one placed before moves down.
  std::vector<Point> placed;
  double legendY = kTop + 70;
  std::string legend;
  for (std::size_t k = fixedCount; k < c.algorithms.size(); ++k) {
    const AlgorithmFigures& f = c.algorithms[k];
    const std::string colour = kPalette[(k - fixedCount) % std::size(kPalette)];
    const std::optional<double> mean = meanPlayoutDelay(f.counts);
    if (!mean) {
      continue;
    }
    const double x = a.x(missedPercent(f.counts));
    const double y = a.y(*mean);
    out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"5\" fill=\"" + colour +
           "\" stroke=\"white\" stroke-width=\"1.2\"/>\n";
    double labelY = y + 4;
    for (bool moved = true; moved;) {
      moved = false;
      for (const Point& p : placed) {
        if (std::fabs(p.x - (x + 8)) < 90 && std::fabs(p.y - labelY) < 13) {
          labelY = p.y + 13;
          moved = true;
        }
      }
    }
    placed.push_back({x + 8, labelY});
    const bool right = x + 8 + 7.0 * static_cast<double>(f.algorithm.size()) < kRight;
    out += text(right ? x + 8 : x - 8, labelY, f.algorithm,
                "fill=\"" + colour + "\"" + (right ? "" : " text-anchor=\"end\""));
    legend += "<circle cx=\"" + num(kLegendLeft + 8) + "\" cy=\"" + num(legendY - 4) +
              "\" r=\"5\" fill=\"" + colour + "\"/>\n";
    const std::optional<double>& excess = c.excess[k];
    legend += text(kLegendLeft + 20, legendY, f.algorithm, "");
    legend += text(kLegendLeft + 20, legendY + 14,
                   excess ? "+" + report::formatFixed(*excess, 2) + " ms over the optimum"
                          : std::string("no optimum"),
                   "font-size=\"10\" fill=\"#555555\"");
    legendY += 34;
  }
  out += line(kLegendLeft, kTop + 6, kLegendLeft + 16, kTop + 6,
              std::string("stroke=\"") + kFixedColour + "\" stroke-width=\"1.8\"");
  out += text(kLegendLeft + 20, kTop + 10, "fixed buffer (labels: ms)", "");
  out += line(kLegendLeft, kTop + 30, kLegendLeft + 16, kTop + 30,
              std::string("stroke=\"") + kOptimumColour + "\" stroke-width=\"2.5\"");
  out += text(kLegendLeft + 20, kTop + 34, "optimum: no algorithm", "");
  out += text(kLegendLeft + 20, kTop + 48, "lies below it", "");
  return out + legend + "</svg>\n";
}

}  // namespace rtpsim::playout
