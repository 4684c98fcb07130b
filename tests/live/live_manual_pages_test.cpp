// The manual pages of rtpsim-play and rtpsim-relay against the programs:
// every option that --help lists is described in the page.
#include <gtest/gtest.h>

#include <regex>
#include <set>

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
    // The page writes a dash as "\\-".
    std::string page = test::readFile(std::string(RTPSIM_SOURCE_DIR) + "/man/" + name + ".1");
    for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) {
      page.erase(at, 1);
    }
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it) {
      options.insert(it->str());
    }
    EXPECT_GE(options.size(), 5u) << help.out;
    for (const std::string& o : options) {
      EXPECT_NE(page.find(o), std::string::npos) << name << ".1 does not describe " << o;
    }
  }
}

}  // namespace
}  // namespace rtpsim
