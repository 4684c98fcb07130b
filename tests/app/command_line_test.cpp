/*
 * Checks how the simulator's command line becomes settings or one error message. Tables of rows
 * drive a string-to-integer conversion and the parser built around it, each row stating the result
 * and, for a refusal, the exact text expected. The rows also pin the order of checks: argument
 * count, then both numbers' ranges, then the permitted frames per packet. A last test looks at the
 * start of the usage text.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

struct ConvertCase {
  const char* name;
  const char* text;
  bool ok;
  // Read only when ok is true; refused rows carry 0 as a filler.
  std::int32_t value;
};

TEST(ConvertIntArgument, ReadsLikeAtoiAndRefusesOutOfRange) {
  // The smallest value is spelled -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int before the minus applies.
  const ConvertCase cases[] = {
      {"plain", "2", true, 2},
      {"trailing letters ignored", "2x", true, 2},
      {"leading white space", " \t\n+7", true, 7},
      {"negative", "-1", true, -1},
      {"no digits", "abc", true, 0},
      {"empty", "", true, 0},
      {"lone sign", "-", true, 0},
      {"space after sign", "- 5", true, 0},
      {"largest", "2147483647", true, 2147483647},
      {"smallest", "-2147483648", true, -2147483647 - 1},
      {"leading zeros", "000000000000000000003", true, 3},
      {"one above largest", "2147483648", false, 0},
      {"one below smallest", "-2147483649", false, 0},
      {"huge", "99999999999999999999999", false, 0},
      {"huge then letters", "1000000000000x", false, 0},
  };
  for (const ConvertCase& c : cases) {
    // A start value that no row expects, so a refused conversion that still wrote to its output
    // would show.
    std::int32_t value = 12345;
    EXPECT_EQ(convertIntArgument(c.text, value), c.ok) << c.name;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.name;
  }
}

struct CommandLineCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  bool ok;
  std::string message;
  std::int32_t nFramesPerPacket;
  std::int32_t offset;
};

const std::string kUsage = test::rtpsimUsage("./rtpsim");

TEST(ParseCommandLine, AcceptsOrRejects) {
  // With "3" and "-3000000000" the offset's range error wins over the unexpected 3, so both
  // numbers must be converted before the frame count is judged.
  const CommandLineCase cases[] = {
      {"five arguments", {"p", "i", "o", "t", "1"}, true, "", 1, 0},
      {"six arguments", {"p", "i", "o", "t", "2", "-7"}, true, "", 2, -7},
      {"2x is 2", {"p", "i", "o", "t", "2x"}, true, "", 2, 0},
      {"offset without digits", {"p", "i", "o", "t", "1", "abc"}, true, "", 1, 0},
      {"none", {}, false, kUsage, 0, 0},
      {"four", {"p", "i", "o", "t"}, false, kUsage, 0, 0},
      {"seven", {"p", "i", "o", "t", "1", "0", "x"}, false, kUsage, 0, 0},
      {"eight", {"p", "i", "o", "t", "1", "0", "x", "y"}, false, kUsage, 0, 0},
      {"three",
       {"p", "i", "o", "t", "3"},
       false,
       "Unexpected number of frames per packet: 3\n",
       0,
       0},
      {"zero",
       {"p", "i", "o", "t", "0"},
       false,
       "Unexpected number of frames per packet: 0\n",
       0,
       0},
      {"minus one",
       {"p", "i", "o", "t", "-1"},
       false,
       "Unexpected number of frames per packet: -1\n",
       0,
       0},
      {"word",
       {"p", "i", "o", "t", "two"},
       false,
       "Unexpected number of frames per packet: 0\n",
       0,
       0},
      {"frames out of range",
       {"p", "i", "o", "t", " 4294967297"},
       false,
       "Number out of range:  4294967297\n",
       0,
       0},
      {"offset out of range before frames check",
       {"p", "i", "o", "t", "3", "-3000000000"},
       false,
       "Number out of range: -3000000000\n",
       0,
       0},
      {"frames converted before offset",
       {"p", "i", "o", "t", "9999999999", "9999999998"},
       false,
       "Number out of range: 9999999999\n",
       0,
       0},
  };
  for (const CommandLineCase& c : cases) {
    // The name must match the one in kUsage. No null pointer ends the array, so the parser has to
    // rely on the count: five arguments give 6.
    std::vector<const char*> argv = {"./rtpsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Fresh for each row, so an offset left out must come out as 0 and cannot be inherited from an
    // earlier row.
    SimulationSettings settings;
    std::string message;
    EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), settings, message), c.ok)
        << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    if (c.ok) {
      EXPECT_EQ(settings.profile, "p") << c.name;
      EXPECT_EQ(settings.input, "i") << c.name;
      EXPECT_EQ(settings.output, "o") << c.name;
      EXPECT_EQ(settings.trace, "t") << c.name;
      EXPECT_EQ(settings.nFramesPerPacket, c.nFramesPerPacket) << c.name;
      EXPECT_EQ(settings.offset, c.offset) << c.name;
    }
  }
}

TEST(UsageText, NamesTheInvocation) {
  // "Usage: " is 7 characters and the path 15, hence 22; the wording after them is left open here.
  EXPECT_EQ(usageText("/usr/bin/rtpsim").substr(0, 22), "Usage: /usr/bin/rtpsim");
}

}  // namespace
}  // namespace rtpsim
