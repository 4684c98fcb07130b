// The pieces of SVG the companions' plots are drawn with, coordinates to a
// tenth of a pixel.
#pragma once

#include <string>

namespace rtpsim::svg {

// Returns `v` with one decimal: "12.5", "-3.0".
std::string num(double v);

// Returns `<text x="X" y="Y" ATTRIBUTES>CONTENT</text>` and a newline;
// `content` goes in as it is (escaping is the caller's).
std::string text(double x, double y, const std::string& content, const std::string& attributes);

// Returns `<line x1="X1" y1="Y1" x2="X2" y2="Y2" ATTRIBUTES/>` and a newline.
std::string line(double x1, double y1, double x2, double y2, const std::string& attributes);

// Returns the spacing of an axis' ticks over `range` (above 0): 1, 2 or 5
// times a power of ten, the smallest that gives at most about eight ticks.
double tickStep(double range);

}  // namespace rtpsim::svg
