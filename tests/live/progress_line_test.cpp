/*
 * Checks the texts of the progress line, how often it may be redrawn, and the exact bytes written,
 * using a temporary file in place of a terminal.
 */
#include "live/progress_line.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

TEST(ProgressLine, TextsOfPlayAndRelay) {
  EXPECT_EQ(playProgressText(2500000000, 10000000000, 125), "rtpsim-play: 2.5 of 10.0 s, 125 sent");
  // A total of -1 means the length is unknown, so the "of" part is left out.
  EXPECT_EQ(playProgressText(49000000, -1, 0), "rtpsim-play: 0.0 s, 0 sent");
  EXPECT_EQ(relayProgressText(61250000000, 3062, 2990),
            "rtpsim-relay: 61.2 s, 3062 received, 2990 forwarded");
}

TEST(ProgressLine, RedrawnAtMostFourTimesASecondAndNeverWithoutATerminal) {
  ProgressLine none;
  EXPECT_FALSE(progressDue(none, 0));
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  ProgressLine line{sink, 0};
  EXPECT_TRUE(progressDue(line, 1000));
  // The draw at 1000 puts the next one at 250001000; this refused call must not push that back.
  EXPECT_FALSE(progressDue(line, 250000999));
  EXPECT_TRUE(progressDue(line, 250001000));
  // Drawing does not check the rate itself, so both texts are written. Erasing to the line's end
  // removes what the longer text leaves behind the "x".
  showProgress(line, "rtpsim-relay: 0.5 s, 2 received, 1 forwarded");
  showProgress(line, "x");
  clearProgress(line);
  std::rewind(sink);
  char text[200] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, sink);
  std::fclose(sink);
  EXPECT_EQ(std::string(text, got),
            "\rrtpsim-relay: 0.5 s, 2 received, 1 forwarded\x1b[K\rx\x1b[K\r\x1b[K");
}

}  // namespace
}  // namespace rtpsim
