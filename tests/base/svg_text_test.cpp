// The SVG pieces of the plots, coordinates to a tenth of a pixel.
#include "base/svg_text.h"

#include <gtest/gtest.h>

namespace rtpsim::svg {
namespace {

TEST(SvgText, WritesElementsWithTenthsOfAPixel) {
  EXPECT_EQ(num(12.25), "12.2");  // to nearest, ties to even as printf has it
  EXPECT_EQ(num(-3), "-3.0");
  EXPECT_EQ(text(10, 20.06, "5 %", "fill=\"#555555\""),
            "<text x=\"10.0\" y=\"20.1\" fill=\"#555555\">5 %</text>\n");
  EXPECT_EQ(line(0, 1, 2.5, 3, "stroke=\"#333333\""),
            "<line x1=\"0.0\" y1=\"1.0\" x2=\"2.5\" y2=\"3.0\" stroke=\"#333333\"/>\n");
}

TEST(SvgText, SpacesTicksByOneTwoOrFive) {
  EXPECT_EQ(tickStep(8), 1);
  EXPECT_EQ(tickStep(9), 2);
  EXPECT_EQ(tickStep(16), 2);
  EXPECT_EQ(tickStep(17), 5);
  EXPECT_EQ(tickStep(41), 10);
  EXPECT_EQ(tickStep(432), 100);
  EXPECT_EQ(tickStep(0.05), 0.01);
}

}  // namespace
}  // namespace rtpsim::svg
