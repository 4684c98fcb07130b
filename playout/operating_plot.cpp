#include "playout/operating_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/svg_text.h"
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

using svg::line;
using svg::num;
using svg::text;
using svg::tickStep;

struct Point {
  double x;
  double y;
};

std::string polyline(const std::vector<Point>& points, const std::string& attributes) {
  std::string out = "<polyline fill=\"none\" " + attributes + " points=\"";
  for (std::size_t k = 0; k < points.size(); ++k) {
    out += k == 0 ? "" : " ";
    out += num(points[k].x) + "," + num(points[k].y);
  }
  return out + "\"/>\n";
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

// Keeps labels off each other and off what is drawn: every marker and a
// trail of points along each line take a box.
class Labels {
 public:
  void mark(double x, double y, double radius) {
    taken_.push_back({x - radius, y - radius, x + radius, y + radius});
  }
  void markLine(Point a, Point b) {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int steps = std::max(1, static_cast<int>(length / 4));
    for (int s = 0; s <= steps; ++s) {
      mark(a.x + (b.x - a.x) * s / steps, a.y + (b.y - a.y) * s / steps, 1.5);
    }
  }

  // The label at the first of the places (offsets of its left or right
  // end, by `anchorEnd`, and of its baseline from the point) where it
  // overlaps nothing and stays in the panel; where none is clear, at the
  // first place when `required`, else nowhere.
  struct Place {
    double dx;
    double dy;
    bool anchorEnd;
  };
  std::string place(double x, double y, const std::string& content, double charWidth,
                    const std::vector<Place>& places, const std::string& attributes,
                    bool required = true) {
    const double width = charWidth * static_cast<double>(content.size());
    const double height = charWidth * 1.6;
    const auto boxAt = [&](const Place& p) {
      const double left = p.anchorEnd ? x + p.dx - width : x + p.dx;
      return Box{left, y + p.dy - height + 2, left + width, y + p.dy + 2};
    };
    std::optional<std::size_t> chosen;
    for (std::size_t k = 0; k < places.size(); ++k) {
      const Box box = boxAt(places[k]);
      bool clear = box.left >= kLeft + 2 && box.right <= kRight - 2 && box.top >= kTop + 2 &&
                   box.bottom <= kBottom - 2;
      for (const Box& t : taken_) {
        clear = clear && !box.overlaps(t);
      }
      if (clear) {
        chosen = k;
        break;
      }
    }
    if (!chosen && !required) {
      return "";
    }
    const Place& p = places[chosen.value_or(0)];
    taken_.push_back(boxAt(p));
    return text(x + p.dx, y + p.dy, content,
                attributes + (p.anchorEnd ? " text-anchor=\"end\"" : ""));
  }

 private:
  struct Box {
    double left;
    double top;
    double right;
    double bottom;
    bool overlaps(const Box& o) const {
      return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
  };
  std::vector<Box> taken_;
};

// The optimum as it runs on the axes: straight between its vertices in
// frames, so curved on the logarithmic axis, which samples it. Its stretch
// from no late frame to the axis' first decade crosses the break dotted.
std::string optimumCurve(const Comparison& c, const Axes& a, double sent, Labels& labels) {
  std::string out;
  const auto percentOf = [sent](const OptimumPoint& p) {
    return 100.0 * static_cast<double>(p.late) / sent;
  };
  const auto dot = [&out](Point p) {
    out += "<circle cx=\"" + num(p.x) + "\" cy=\"" + num(p.y) + "\" r=\"3\" fill=\"" +
           kOptimumColour + "\"/>\n";
  };
  const OptimumPoint& first = c.optimum.front();
  if (c.optimum.size() == 1) {
    dot({a.x(percentOf(first)), a.y(first.meanPlayoutDelay)});
    return out;
  }
  const double low = std::pow(10.0, a.lowDecade);
  std::vector<Point> solid;
  for (std::size_t k = 0; k + 1 < c.optimum.size(); ++k) {
    const OptimumPoint& from = c.optimum[k];
    const OptimumPoint& to = c.optimum[k + 1];
    const double p1 = percentOf(to);
    if (p1 <= low) {
      continue;
    }
    const auto at = [&](double p) {
      const double s = (p - percentOf(from)) / (p1 - percentOf(from));
      return from.meanPlayoutDelay + s * (to.meanPlayoutDelay - from.meanPlayoutDelay);
    };
    const double p0 = std::max(percentOf(from), low);
    if (solid.empty()) {
      const Point zero{kZeroX, a.y(first.meanPlayoutDelay)};
      const Point start{a.x(p0), a.y(at(p0))};
      dot(zero);
      out += line(zero.x, zero.y, start.x, start.y,
                  std::string("stroke=\"") + kOptimumColour +
                      "\" stroke-width=\"2\" stroke-dasharray=\"2,3\"");
      labels.markLine(zero, start);
    }
    const int steps = std::clamp(static_cast<int>((a.x(p1) - a.x(p0)) / 3), 1, 48);
    for (int s = 0; s <= steps; ++s) {
      const double p =
          std::pow(10.0, std::log10(p0) + (std::log10(p1) - std::log10(p0)) * s / steps);
      const Point q{a.x(p), a.y(at(p))};
      if (solid.empty() || std::fabs(q.x - solid.back().x) >= 0.5 ||
          std::fabs(q.y - solid.back().y) >= 0.5) {
        solid.push_back(q);
      }
    }
  }
  for (std::size_t k = 1; k < solid.size(); ++k) {
    labels.markLine(solid[k - 1], solid[k]);
  }
  out += polyline(solid, std::string("stroke=\"") + kOptimumColour + "\" stroke-width=\"2.5\"");
  return out;
}

// The fixed buffers by playout delay: a share of 0 in the column of 0,
// the stretch across the break dotted. Those above the top of the axes are
// as punctual as the one below them and are only named.
struct FixedCurve {
  std::vector<Point> points;   // on the axes, by playout delay
  std::vector<double> delays;  // of the points
  std::vector<bool> punctual;  // no frame late or dropped
  double beyond = 0;           // the largest delay above the axes, or 0
};

FixedCurve fixedCurve(const Comparison& c, std::size_t fixedCount, const Axes& a) {
  std::vector<std::pair<double, double>> byDelay;  // delay, share in per cent
  FixedCurve curve;
  for (std::size_t k = 0; k < fixedCount; ++k) {
    const std::optional<double> mean = meanPlayoutDelay(c.algorithms[k].counts);
    if (mean && *mean <= a.yMax) {
      byDelay.push_back({*mean, missedPercent(c.algorithms[k].counts)});
    } else if (mean) {
      curve.beyond = std::max(curve.beyond, *mean);
    }
  }
  std::sort(byDelay.begin(), byDelay.end());
  for (const auto& [delay, percent] : byDelay) {
    curve.points.push_back({a.x(percent), a.y(delay)});
    curve.delays.push_back(delay);
    curve.punctual.push_back(percent == 0);
  }
  return curve;
}

std::string drawFixed(const FixedCurve& curve, Labels& labels) {
  std::string out;
  const std::string stroke = std::string("stroke=\"") + kFixedColour + "\" stroke-width=\"1.8\"";
  for (std::size_t k = 1; k < curve.points.size(); ++k) {
    const Point& p = curve.points[k - 1];
    const Point& q = curve.points[k];
    const bool crosses = curve.punctual[k - 1] != curve.punctual[k];
    out += line(p.x, p.y, q.x, q.y, crosses ? stroke + " stroke-dasharray=\"2,3\"" : stroke);
    labels.markLine(p, q);
  }
  if (curve.beyond > 0 && !curve.points.empty()) {
    const Point& top = curve.points.back();
    out += line(top.x, top.y, top.x, kTop + 4, stroke + " stroke-dasharray=\"5,3\"");
    labels.markLine(top, {top.x, kTop + 4});
  }
  for (const Point& p : curve.points) {
    out += "<circle cx=\"" + num(p.x) + "\" cy=\"" + num(p.y) + "\" r=\"2.8\" fill=\"" +
           kFixedColour + "\"/>\n";
    labels.mark(p.x, p.y, 3);
  }
  return out;
}

// The fixed buffers' delays beside their markers, after everything else
// has taken its place; a label that finds no room is left out, except the
// top one's, which also names those above the axes.
std::string fixedLabels(const FixedCurve& curve, Labels& labels) {
  std::string out;
  for (std::size_t k = curve.points.size(); k-- > 0;) {
    const bool top = k + 1 == curve.points.size();
    char label[64];
    if (top && curve.beyond > 0) {
      std::snprintf(label, sizeof label, "%g to %g: none late", curve.delays[k], curve.beyond);
    } else {
      std::snprintf(label, sizeof label, "%g", curve.delays[k]);
    }
    const Point& p = curve.points[k];
    out += labels.place(p.x, p.y, label, 5.6,
                        {{6, 4, false},
                         {-6, 12, true},
                         {6, -5, false},
                         {-6, 4, true},
                         {6, 13, false},
                         {-6, -5, true}},
                        std::string("font-size=\"10\" fill=\"") + kFixedColour + "\"", top);
  }
  return out;
}

// The legend's line on an algorithm's excess: "+12.50 ms over the
// optimum"; a fixed buffer between two multiples of 20, given with
// --algorithm, can lie below it.
std::string excessText(const std::optional<double>& excess) {
  if (!excess) {
    return "no optimum";
  }
  const std::string ms = report::formatFixed(std::fabs(*excess), 2);
  return *excess < 0 && ms != "0.00" ? ms + " ms under the optimum"
                                     : "+" + ms + " ms over the optimum";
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
  std::string subtitle = std::to_string(sent) + (sent == 1 ? " frame sent, " : " frames sent, ") +
                         std::to_string(lost) + " lost";
  if (sent > 0) {
    subtitle +=
        " (" +
        report::formatFixed(100.0 * static_cast<double>(lost) / static_cast<double>(sent), 2) +
        " %, not counted as late)";
  }
  if (!c.algorithms.empty()) {
    const std::uint64_t segments = c.algorithms.front().counts.segments;
    subtitle += ", " + std::to_string(segments) +
                (segments == 1 ? " segment decided" : " segments decided");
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

  // The axes take in every point: the algorithms' smallest share above 0
  // sets the first decade (the optimum below it runs in the break), the
  // largest mean delay the top; of the fixed buffers only those up to the
  // first with no frame late or dropped, since the ones above add nothing
  // but height.
  Axes a;
  double smallest = 100;
  const auto take = [&](double percent, double ms) {
    if (percent > 0) {
      smallest = std::min(smallest, percent);
    }
    a.yMax = std::max(a.yMax, ms);
  };
  for (const OptimumPoint& p : c.optimum) {
    a.yMax = std::max(a.yMax, p.meanPlayoutDelay);
  }
  std::optional<double> punctual;
  for (std::size_t k = 0; k < c.algorithms.size(); ++k) {
    const AlgorithmFigures& f = c.algorithms[k];
    const std::optional<double> mean = meanPlayoutDelay(f.counts);
    if (!mean) {
      continue;
    }
    const double missed = missedPercent(f.counts);
    if (k < fixedCount && missed == 0) {
      punctual = std::min(punctual.value_or(*mean), *mean);
    } else {
      take(missed, *mean);
    }
  }
  if (punctual) {
    take(0, *punctual);
  }
  // At least two decades, so that the axis reads as logarithmic.
  a.lowDecade = std::clamp(static_cast<int>(std::floor(std::log10(smallest))), -6, 0);
  const double step = tickStep(a.yMax * 1.08);
  a.yMax = step * std::ceil(a.yMax * 1.08 / step);
  out += axes(a);

  Labels labels;
  const FixedCurve fixed = fixedCurve(c, fixedCount, a);
  out += drawFixed(fixed, labels);
  out += optimumCurve(c, a, static_cast<double>(sent), labels);

  // The other algorithms: a marker each, named beside it where the name
  // overlaps no other name, marker or line.
  std::vector<std::size_t> shown;
  for (std::size_t k = fixedCount; k < c.algorithms.size(); ++k) {
    if (const std::optional<double> mean = meanPlayoutDelay(c.algorithms[k].counts)) {
      labels.mark(a.x(missedPercent(c.algorithms[k].counts)), a.y(*mean), 6);
      shown.push_back(k);
    }
  }
  std::vector<Labels::Place> places;
  for (double dy : {4.0, -8.0, 16.0, -20.0, 28.0, -32.0, 40.0}) {
    places.push_back({9, dy, false});
    places.push_back({-9, dy, true});
  }
  double legendY = kTop + 70;
  std::string legend;
  for (std::size_t k : shown) {
    const AlgorithmFigures& f = c.algorithms[k];
    const std::string colour = kPalette[(k - fixedCount) % std::size(kPalette)];
    const double x = a.x(missedPercent(f.counts));
    const double y = a.y(*meanPlayoutDelay(f.counts));
    out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"5\" fill=\"" + colour +
           "\" stroke=\"white\" stroke-width=\"1.2\"/>\n";
    out += labels.place(x, y, f.algorithm, 6.8, places, "fill=\"" + colour + "\"");
    legend += "<circle cx=\"" + num(kLegendLeft + 8) + "\" cy=\"" + num(legendY - 4) +
              "\" r=\"5\" fill=\"" + colour + "\"/>\n";
    const std::optional<double>& excess = c.excess[k];
    legend += text(kLegendLeft + 20, legendY, f.algorithm, "");
    legend += text(kLegendLeft + 20, legendY + 14, excessText(excess),
                   "font-size=\"10\" fill=\"#555555\"");
    legendY += 34;
  }
  out += fixedLabels(fixed, labels);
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
