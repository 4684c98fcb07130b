/*
 * Builds SVG elements as strings, with coordinates going through one formatter, and picks round
 * tick spacings for axes.
 */
#include "base/svg_text.h"

#include <cmath>
#include <cstdio>

namespace rtpsim::svg {

std::string num(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", v);
  return out;
}

std::string text(double x, double y, const std::string& content, const std::string& attributes) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" " + attributes + ">" + content +
         "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
         num(y2) + "\" " + attributes + "/>\n";
}

double tickStep(double range) {
  // For a range of 100, raw is 12.5 and power 10; 10 is too small, so the step is 20.
  const double raw = range / 8;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      return m * power;
    }
  }
  // Reached when raw lies above 5 times power: a range of 60 gives raw 7.5 and step 10.
  return 10 * power;
}

}  // namespace rtpsim::svg
