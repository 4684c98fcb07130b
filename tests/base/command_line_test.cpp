/*
 * Checks how a command line is read into plain variables, and the exact text given when one is
 * refused. The constructor of Example registers its fields with the parser, and parse then puts a
 * program name in front and hands over an argv-style array. The tests read the outcome, the
 * message and the fields. Each Example is parsed at most once, so no value or mark of a given
 * option carries over from one case to the next.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

// A program of every kind of option the convention knows.
struct Example {
  CommandLine line{"example", "An example.", "in [out]"};
  // The starting values are what a test sees when an option is not given: port stays 5 unless a
  // command line sets it.
  bool flag = false;
  std::string name;
  std::uint16_t port = 5;
  std::int32_t offset = 0;
  double rate = 0;
  // Empty means not given, which keeps an explicit --limit 0 apart from no limit at all.
  std::optional<std::uint32_t> limit;
  std::string in;
  std::string out;

  // Registration ties the parser to these very fields, and a later parse writes into them. An
  // Example must therefore stay where it was built: the line of a copy would still write to the
  // fields of the first one.
  Example() {
    line.flag("--flag", flag, "a flag");
    line.text("-o,--name", name, "NAME", "a name");
    // Both bounds belong to the range and reappear in the refusal: "expected a whole number from 1
    // to 65535".
    line.number<std::uint16_t>("--port", port, 1, 65535, "a port");
    line.number<std::int32_t>("--offset", offset, -100, 100, "an offset");
    // The last argument is the placeholder in the help text, "--rate P"; --port passes none and is
    // listed with N.
    line.real("--rate", rate, 0, 1, "a rate", "P");
    line.number<std::uint32_t>("--limit", limit, 0, 9, "a limit without a default", "L");
    line.operand("in", in, "input");
    // The false makes this operand optional, so "a" alone is a complete command line, while a line
    // without in is refused.
    line.operand("out", out, "output", false);
  }

  // Takes the arguments by value because it inserts the program name before them. No null pointer
  // is added at the end, so the count is the only limit the parser gets.
  CommandLineOutcome parse(std::vector<const char*> args, std::string& message) {
    args.insert(args.begin(), "example");
    return line.parse(static_cast<int>(args.size()), args.data(), message);
  }
};

TEST(CommandLine, BothSpellingsShortFormsAndOperandsAnywhere) {
  Example e;
  std::string message;
  // Mixes --port=7 with --offset -12, whose value starts with a minus and is still taken as a
  // value. The words left over, "a" and "b", fill in and out in the order they were registered.
  ASSERT_EQ(e.parse({"--port=7", "a", "--offset", "-12", "-o", "x", "--rate", "0.5", "--flag",
                     "--limit", "0", "b"},
                    message),
            CommandLineOutcome::run)
      << message;
  EXPECT_EQ(e.port, 7);
  EXPECT_EQ(e.offset, -12);
  EXPECT_EQ(e.name, "x");
  EXPECT_EQ(e.rate, 0.5);
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(e.limit, 0u);
  EXPECT_FALSE(Example().limit.has_value());
  EXPECT_EQ(e.in, "a");
  EXPECT_EQ(e.out, "b");
  EXPECT_TRUE(e.line.given("--port"));
  EXPECT_FALSE(Example().line.given("--port"));
}

TEST(CommandLine, ValuesAreTakenAsTheyStand) {
  Example e;
  std::string message;
  // --name takes the next word whatever it looks like, so --flag becomes the name and the flag
  // stays false. After "--" nothing is an option any more: "-" goes to in and "--port" to out.
  ASSERT_EQ(e.parse({"--name", "--flag", "--", "-", "--port"}, message), CommandLineOutcome::run)
      << message;
  EXPECT_EQ(e.name, "--flag");
  EXPECT_FALSE(e.flag);
  EXPECT_EQ(e.in, "-");
  EXPECT_EQ(e.out, "--port");
  EXPECT_EQ(e.port, 5);
}

TEST(CommandLine, ValuesThatLookLikeFlagsOrEmptyValuesAreValues) {
  Example e;
  std::string message;
  // The name swallows --flag=1, and -o then has no word left. This message names the option as
  // typed, -o, whereas the one for an option given twice uses the long name.
  ASSERT_EQ(e.parse({"--name", "--flag=1", "a", "-o"}, message), CommandLineOutcome::error);
  EXPECT_EQ(message, "missing value for -o (see --help)");
  for (const char* value : {"--flag=1", "--port=", "--flag", "--name"}) {
    Example f;
    ASSERT_EQ(f.parse({"--name", value, "a"}, message), CommandLineOutcome::run)
        << value << ": " << message;
    EXPECT_EQ(f.name, value);
    EXPECT_FALSE(f.flag) << value;
    EXPECT_EQ(f.port, 5) << value;
    EXPECT_EQ(f.in, "a") << value;
  }
}

TEST(CommandLine, UsageErrorsInOneForm) {
  // Ends each expected message, so the rows hold only the part that differs.
  const std::string help = " (see --help)";
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string message;
  } cases[] = {
      {"missing operand", {"--flag"}, "missing in"},
      {"extra operand", {"a", "b", "c"}, "unexpected argument 'c'"},
      {"unknown option", {"a", "--nope=1"}, "unknown option --nope"},
      {"unknown short option", {"-x", "a"}, "unknown option -x"},
      {"option twice", {"--port", "1", "a", "--port=1"}, "--port given twice"},
      {"short and long form", {"-o", "x", "--name", "y", "a"}, "--name given twice"},
      {"flag twice", {"--flag", "a", "--flag"}, "--flag given twice"},
      {"missing value", {"a", "--port"}, "missing value for --port"},
      {"value on a flag", {"--flag=0", "a"}, "unexpected value for --flag: '0'"},
      {"word on a flag", {"a", "--flag=yes"}, "unexpected value for --flag: 'yes'"},
      {"empty value on a flag", {"--flag=", "a"}, "unexpected value for --flag: ''"},
      {"help as a value",
       {"--port", "-h", "a"},
       "invalid value for --port: '-h': expected a whole number from 1 to 65535"},
      {"empty after equals",
       {"--port=", "a"},
       "invalid value for --port: '': expected a whole number from 1 to 65535"},
      {"empty name", {"--name=", "a"}, "invalid value for --name: '': expected a name"},
      {"below the range",
       {"--port", "0", "a"},
       "invalid value for --port: '0': expected a whole number from 1 to 65535"},
      {"sign on an unsigned option",
       {"--port", "-1", "a"},
       "invalid value for --port: '-1': expected a whole number from 1 to 65535"},
      {"signed out of range",
       {"--offset", "-101", "a"},
       "invalid value for --offset: '-101': expected a whole number from -100 to 100"},
      {"real out of range",
       {"--rate", "1.5", "a"},
       "invalid value for --rate: '1.5': expected a number from 0 to 1"},
      {"optional number out of range",
       {"--limit", "10", "a"},
       "invalid value for --limit: '10': expected a whole number from 0 to 9"},
      {"real malformed",
       {"--rate", "half", "a"},
       "invalid value for --rate: 'half': expected a number from 0 to 1"},
  };
  // Every row gets a new Example, since an option seen in one row would otherwise risk counting as
  // given twice in the next.
  for (const Case& c : cases) {
    Example e;
    std::string message;
    EXPECT_EQ(e.parse(c.args, message), CommandLineOutcome::error) << c.name;
    EXPECT_EQ(message, c.message + help) << c.name;
  }
}

TEST(CommandLine, HelpWinsOverAValueOnAFlag) {
  Example e;
  std::string message;
  // parse prints the help itself, so standard output is captured around it. The capture ends
  // before the first EXPECT, or the report of a failure would be swallowed too.
  testing::internal::CaptureStdout();
  const CommandLineOutcome outcome = e.parse({"--flag=0", "--help"}, message);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome, CommandLineOutcome::done) << message;
  EXPECT_EQ(out, e.line.help());
}

TEST(CommandLine, HelpListsEveryOption) {
  Example e;
  const std::string text = e.line.help();
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the rest.
  EXPECT_EQ(text.rfind("Usage: example [options] in [out]\nAn example.\n", 0), 0u) << text;
  for (const char* option : {"-h,--help", "--version", "--flag", "-o,--name NAME", "--port N",
                             "--offset N", "--rate P", "--limit L"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace rtpsim
