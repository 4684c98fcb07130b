// The manual pages of rtpsim-play and rtpsim-relay against the programs:
// every option that --help lists is described in the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

TEST(LiveManualPages, DescribeEveryOptionOfTheHelp) {
  const std::pair<std::string, std::string> programs[] = {{RTPSIM_PLAY_EXE, "rtpsim-play"},
                                                          {RTPSIM_RELAY_EXE, "rtpsim-relay"}};
  for (const auto& [exe, name] : programs) {
    const test::ProcessResult help = test::runProcess({exe, "--help"});
    EXPECT_EQ(help.exitStatus, 0) << name;
    EXPECT_EQ(help.err, "") << name;
    EXPECT_EQ(help.out.rfind("Usage: " + name + " [options] ", 0), 0u) << help.out;
    const std::string page =
        test::readFile(std::string(RTPSIM_SOURCE_DIR) + "/man/" + name + ".1");
    EXPECT_EQ(test::optionsMissingFromPage(help.out, page), std::vector<std::string>()) << name;
    EXPECT_GE(test::optionsMissingFromPage(help.out, "").size(), 8u) << help.out;
  }
}

}  // namespace
}  // namespace rtpsim
