#include "report/delay_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace rtpsim::report {

namespace {

constexpr double kLeft = 96;
constexpr double kRight = kPlotWidth - 30;

// Where a panel sits in the image and which data range it shows.
struct Panel {
  double top = 0;
  double bottom = 0;
  double xLo = 0;
  double xHi = 1;
  double yLo = 0;
  double yHi = 1;
};

double px(const Panel& p, double x) {
  return kLeft + (x - p.xLo) / (p.xHi - p.xLo) * (kRight - kLeft);
}

double py(const Panel& p, double y) {
  return p.bottom - (y - p.yLo) / (p.yHi - p.yLo) * (p.bottom - p.top);
}

std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving at most about
// eight ticks over `range`; never below `smallest`.
double tickStep(double range, double smallest) {
  const double raw = range / 8;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power * 10;
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  return std::max(step, smallest);
}

// Widens [lo, hi] to whole ticks (and to a non-empty range).
void fitRange(double& lo, double& hi, double& step, double smallest) {
  if (hi <= lo) {
    hi = lo + smallest;
  }
  step = tickStep(hi - lo, smallest);
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
}

// Whole numbers up to seven digits; beyond that, powers of ten with as many
// digits as it takes to tell neighbouring ticks apart.
std::string tickLabel(double v, double step, double largest, bool percent) {
  char text[32];
  if (percent) {
    std::snprintf(text, sizeof text, "%.0f %%", v * 100);
  } else if (largest < 1e7) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    const int digits =
        static_cast<int>(std::floor(std::log10(largest)) - std::floor(std::log10(step)));
    std::snprintf(text, sizeof text, "%.*e", std::max(digits, 0), v);
  }
  return text;
}

// The frame, grid lines, tick labels and axis titles of a panel.
std::string axes(const Panel& p, double xStep, double yStep, bool yPercent, const char* title,
                 const char* xTitle, const char* yTitle) {
  std::string out;
  out += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
  std::string xLabels;
  std::string yLabels;
  const long xTicks = std::lround((p.xHi - p.xLo) / xStep);
  for (long k = 0; k <= xTicks; ++k) {
    const double x = p.xLo + static_cast<double>(k) * xStep;
    out += "<line x1=\"" + num(px(p, x)) + "\" y1=\"" + num(p.top) + "\" x2=\"" + num(px(p, x)) +
           "\" y2=\"" + num(p.bottom) + "\"/>\n";
    xLabels += "<text x=\"" + num(px(p, x)) + "\" y=\"" + num(p.bottom + 16) + "\">" +
               tickLabel(x, xStep, std::max(std::fabs(p.xLo), std::fabs(p.xHi)), false) +
               "</text>\n";
  }
  const long yTicks = std::lround((p.yHi - p.yLo) / yStep);
  for (long k = 0; k <= yTicks; ++k) {
    const double y = p.yLo + static_cast<double>(k) * yStep;
    out += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(py(p, y)) + "\" x2=\"" + num(kRight) +
           "\" y2=\"" + num(py(p, y)) + "\"/>\n";
    yLabels += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(py(p, y) + 4) + "\">" +
               tickLabel(y, yStep, std::max(std::fabs(p.yLo), std::fabs(p.yHi)), yPercent) +
               "</text>\n";
  }
  out += "</g>\n";
  out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(p.top) + "\" width=\"" + num(kRight - kLeft) +
         "\" height=\"" + num(p.bottom - p.top) + "\" fill=\"none\" stroke=\"#333333\"/>\n";
  out += "<g font-size=\"11\" text-anchor=\"middle\">\n" + xLabels + "</g>\n";
  out += "<g font-size=\"11\" text-anchor=\"end\">\n" + yLabels + "</g>\n";
  const double middleX = (kLeft + kRight) / 2;
  const double middleY = (p.top + p.bottom) / 2;
  out += "<text x=\"" + num(middleX) + "\" y=\"" + num(p.top - 10) +
         "\" font-size=\"14\" font-weight=\"bold\" text-anchor=\"middle\">" + title + "</text>\n";
  out += "<text x=\"" + num(middleX) + "\" y=\"" + num(p.bottom + 34) +
         "\" font-size=\"12\" text-anchor=\"middle\">" + xTitle + "</text>\n";
  out += "<text transform=\"translate(" + num(kLeft - 72) + " " + num(middleY) +
         ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" + yTitle + "</text>\n";
  return out;
}

std::string delayPanel(const std::vector<TraceFrame>& frames) {
  Panel p{50, 330};
  double yLo = 0;
  double yHi = 0;
  bool first = true;
  for (const TraceFrame& f : frames) {
    const double id = f.frameId;
    p.xLo = first ? id : std::min(p.xLo, id);
    p.xHi = first ? id : std::max(p.xHi, id);
    first = false;
    if (!f.lost) {
      yLo = std::min(yLo, static_cast<double>(frameDelay(f)));
      yHi = std::max(yHi, static_cast<double>(frameDelay(f)));
    }
  }
  double xStep = 1;
  double yStep = 1;
  fitRange(p.xLo, p.xHi, xStep, 1);
  fitRange(yLo, yHi, yStep, 1);
  p.yLo = yLo;
  p.yHi = yHi;

  std::string out =
      axes(p, xStep, yStep, false, "Delay of arrived frames", "frameId", "delay (rcvTime - rtpTs)");
  // One zero-length stroke with round caps per frame keeps large traces small.
  std::string arrived;
  std::string lost;
  for (const TraceFrame& f : frames) {
    if (f.lost) {
      lost += "M" + num(px(p, f.frameId)) + " " + num(p.bottom) + "v-10";
    } else {
      arrived += "M" + num(px(p, f.frameId)) + " " + num(py(p, frameDelay(f))) + "h0";
    }
  }
  out += "<path class=\"arrived\" d=\"" + arrived +
         "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"4\" stroke-linecap=\"round\"/>\n";
  out += "<path class=\"lost\" d=\"" + lost +
         "\" fill=\"none\" stroke=\"#d62020\" stroke-width=\"2\"/>\n";
  if (arrived.empty()) {
    out += "<text x=\"" + num((kLeft + kRight) / 2) + "\" y=\"" + num((p.top + p.bottom) / 2) +
           "\" font-size=\"14\" fill=\"#777777\" text-anchor=\"middle\">no frame arrived</text>\n";
  }
  // Legend, above the panel's top right corner.
  const double ly = p.top - 14;
  out += "<path d=\"M" + num(kRight - 170) + " " + num(ly) +
         "h0\" stroke=\"#1f5fbf\" stroke-width=\"4\" stroke-linecap=\"round\"/>\n";
  out += "<text x=\"" + num(kRight - 162) + "\" y=\"" + num(ly + 4) +
         "\" font-size=\"11\">arrived</text>\n";
  out += "<path d=\"M" + num(kRight - 90) + " " + num(ly + 5) +
         "v-10\" stroke=\"#d62020\" stroke-width=\"2\"/>\n";
  out += "<text x=\"" + num(kRight - 82) + "\" y=\"" + num(ly + 4) +
         "\" font-size=\"11\">lost</text>\n";
  return out;
}

std::string lateLossPanel(const ReceiverReport& report) {
  Panel p{400, 590};
  std::vector<LateLoss> points = report.lateLoss;
  std::stable_sort(points.begin(), points.end(), [](const LateLoss& a, const LateLoss& b) {
    return a.playoutDelay < b.playoutDelay;
  });
  double xStep = 1;
  if (!points.empty()) {
    p.xLo = points.front().playoutDelay;
    p.xHi = points.back().playoutDelay;
  }
  fitRange(p.xLo, p.xHi, xStep, 1);
  p.yLo = 0;
  p.yHi = 1;
  std::string out = axes(p, xStep, 0.2, true, "Late loss by playout delay", "playout delay",
                         "frames lost or late");
  std::string line;
  std::string dots;
  for (const LateLoss& l : points) {
    const std::string at = num(px(p, l.playoutDelay)) + " " + num(py(p, l.lossRate));
    line += (line.empty() ? "M" : "L") + at;
    dots += "M" + at + "h0";
  }
  out += "<path class=\"curve\" d=\"" + line +
         "\" fill=\"none\" stroke=\"#1f8f3f\" stroke-width=\"2\"/>\n";
  out += "<path d=\"" + dots +
         "\" fill=\"none\" stroke=\"#1f8f3f\" stroke-width=\"6\" stroke-linecap=\"round\"/>\n";
  return out;
}

}  // namespace

std::string renderDelayPlot(const std::vector<TraceFrame>& frames, const ReceiverReport& report) {
  const std::string w = std::to_string(kPlotWidth);
  const std::string h = std::to_string(kPlotHeight);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\">\n";
  out += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"white\"/>\n";
  out += delayPanel(frames);
  out += lateLossPanel(report);
  out += "</svg>\n";
  return out;
}

}  // namespace rtpsim::report
