// End to end: the built rtpsim on files in a temporary folder. Every case
// checks the exit status, the whole of standard error, that standard output
// stays empty, and which files exist afterwards with what content.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::g192Frame;
using test::g192FrameOfSize;

// Checks the built program from its command line through tables of cases. Each test hands its
// cases to runCase, which fills a folder, turns bare file names into paths in it, runs the program
// once and compares status, messages and files. The profile, frames and expected results are
// shared constants built from those defined above them, so their order matters: within one source
// file such objects are initialised from top to bottom.
const std::string kExe = RTPSIM_EXE;
constexpr char kTraceHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// Files that `after` does not name are not looked at, so an output must be listed for its presence
// or absence to count. An empty string there means a file that exists with no bytes.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // written before the run
  std::vector<std::string> args;             // after the program; names are in the folder
  int status;
  std::string err;                                          // "USAGE" stands for the usage text
  std::map<std::string, std::optional<std::string>> after;  // nullopt: must not exist
};

// The entries are used in turn, one per packet, and start again at the end. With one frame per
// packet and 20 between frames, frame 0 arrives at 0 + 50 = 50, frame 1 is lost, frame 2 arrives
// at 40 + 60 = 100 and frame 3 at 60 + 50 = 110.
const std::string kProfile = "50 -1 60\n";
const std::string kF0 = g192FrameOfSize(264, 1);
const std::string kF1 = g192FrameOfSize(264, 2);
const std::string kF2 = g192FrameOfSize(264, 3);
const std::string kF3 = g192FrameOfSize(264, 4);
const std::string kInput = kF0 + kF1 + kF2 + kF3;
// The last column is the data words divided by 8: 264 / 8 = 33. A lost frame keeps its line and
// its sequence number.
const std::string kTrace =
    std::string(kTraceHeader) + "0;0;0;50;33\n1;1;20;-1;33\n2;2;40;100;33\n3;3;60;110;33\n";
const std::string kOutput = test::packetRecord(50, 0, 0, kF0) +
                            test::packetRecord(100, 2, 40, kF2) +
                            test::packetRecord(110, 3, 60, kF3);

// The four paths are names in the folder unless absolute or "."; the numbers
// stand as given.
std::string resolve(const test::TempDir& dir, const std::string& arg, std::size_t position) {
  if (position >= 4 || arg.empty() || arg[0] == '/' || arg == ".") {
    return arg;
  }
  return dir / arg;
}

void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  test::TempDir dir;
  for (const auto& [name, bytes] : c.files) {
    test::writeFile(dir / name, bytes);
  }
  std::vector<std::string> argv = {kExe};
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    argv.push_back(resolve(dir, c.args[k], k));
  }
  const test::ProcessResult result = test::runProcess(argv);
  std::string err = c.err == "USAGE" ? test::rtpsimUsage(kExe) : c.err;
  // Puts the real folder, known only at run time, in place of each four-character marker. The
  // search starts from the front each time, so the folder's own path must not contain the marker.
  for (std::size_t at; (at = err.find("DIR/")) != std::string::npos;) {
    err.replace(at, 4, dir.path.string() + "/");
  }
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitStatus, c.status);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.out, "");
  for (const auto& [name, content] : c.after) {
    if (content) {
      // Stops before a missing file is read. It returns from runCase only, so the remaining cases
      // of the table still run.
      ASSERT_TRUE(test::fileExists(dir / name)) << name;
      EXPECT_EQ(test::readFile(dir / name), *content) << name;
    } else {
      EXPECT_FALSE(test::fileExists(dir / name)) << name;
    }
  }
}

const std::map<std::string, std::string> kGoodInputs = {{"p.txt", kProfile}, {"in.g192", kInput}};
const std::map<std::string, std::optional<std::string>> kNoOutputs = {{"out.rtp", std::nullopt},
                                                                      {"trace.txt", std::nullopt}};

TEST(Rtpsim, CommandLine) {
  // The cases with missing.txt show that the numbers are judged before the profile is opened.
  // 4294967297 is 2^32 + 1, which cut to 32 bits would pass as 1, and -2147483649 is one below the
  // smallest 32-bit integer. In the last case both frames of packet 0 arrive at 50 and packet 1
  // takes the -1, so frames 2 and 3 are lost together.
  const Case cases[] = {
      {"no arguments", kGoodInputs, {}, 255, "USAGE", kNoOutputs},
      {"four arguments",
       kGoodInputs,
       {"p.txt", "in.g192", "out.rtp", "trace.txt"},
       255,
       "USAGE",
       kNoOutputs},
      {"eight arguments",
       kGoodInputs,
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "1", "0", "x", "y"},
       255,
       "USAGE",
       kNoOutputs},
      {"three frames per packet, profile not opened",
       {},
       {"missing.txt", "in.g192", "out.rtp", "trace.txt", "3"},
       255,
       "Unexpected number of frames per packet: 3\n",
       kNoOutputs},
      {"zero",
       {},
       {"missing.txt", "in.g192", "out.rtp", "trace.txt", "0"},
       255,
       "Unexpected number of frames per packet: 0\n",
       kNoOutputs},
      {"minus one",
       {},
       {"missing.txt", "in.g192", "out.rtp", "trace.txt", "-1"},
       255,
       "Unexpected number of frames per packet: -1\n",
       kNoOutputs},
      {"a word",
       {},
       {"missing.txt", "in.g192", "out.rtp", "trace.txt", "two"},
       255,
       "Unexpected number of frames per packet: 0\n",
       kNoOutputs},
      {"frames out of range",
       {},
       {"missing.txt", "in.g192", "out.rtp", "trace.txt", "4294967297"},
       255,
       "Number out of range: 4294967297\n",
       kNoOutputs},
      {"offset out of range",
       {},
       {"missing.txt", "in.g192", "out.rtp", "trace.txt", "1", "-2147483649"},
       255,
       "Number out of range: -2147483649\n",
       kNoOutputs},
      {"2x is 2, word offset is 0",
       kGoodInputs,
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "2x", "abc"},
       0,
       "",
       {{"trace.txt",
         std::string(kTraceHeader) + "0;0;0;50;33\n1;0;20;50;33\n2;1;40;-1;33\n3;1;60;-1;33\n"},
        {"out.rtp", test::packetRecord(50, 0, 0, kF0) + test::packetRecord(50, 0, 20, kF1)}}},
  };
  for (const Case& c : cases) {
    runCase(c);
  }
}

TEST(Rtpsim, InputFailuresTouchNoLaterFile) {
  // Old content in both outputs is what shows that a failed run neither emptied nor replaced them.
  const std::string kept = "existing content\n";
  const std::map<std::string, std::optional<std::string>> untouched = {{"out.rtp", kept},
                                                                       {"trace.txt", kept}};
  auto with = [&](std::map<std::string, std::string> files) {
    files["out.rtp"] = kept;
    files["trace.txt"] = kept;
    return files;
  };
  const std::vector<std::string> args = {"p.txt", "in.g192", "out.rtp", "trace.txt", "1"};
  // The first case has no input file either, yet expects the profile's message, so the profile is
  // opened first. Byte strings with zeros need an explicit length, because a plain literal would
  // end at the first zero. The size 0x2711 is 10001, stored low byte first, one above the limit. A
  // whole 264-word frame has 4 + 2 * 264 = 532 bytes, so 100 cuts it short.
  const Case cases[] = {
      {"profile missing, input not opened", with({}), args, 255,
       "Failed to open delay and error profile: DIR/p.txt\n", untouched},
      {"profile is a folder",
       with({{"in.g192", kInput}}),
       {".", "in.g192", "out.rtp", "trace.txt", "1"},
       255,
       "Failed to open delay and error profile: .\n",
       untouched},
      {"profile empty", with({{"p.txt", ""}}), args, 255,
       "Failed to parse delay and error profile - file empty: DIR/p.txt\n", untouched},
      {"profile starts with a word", with({{"p.txt", "delay 20\n"}}), args, 255,
       "Failed to parse delay and error profile - file empty: DIR/p.txt\n", untouched},
      {"input missing", with({{"p.txt", kProfile}}), args, 255,
       "Failed to open G.192 input bitstream: DIR/in.g192\n", untouched},
      {"input is a folder",
       with({{"p.txt", kProfile}}),
       {"p.txt", ".", "out.rtp", "trace.txt", "1"},
       255,
       "Failed to open G.192 input bitstream: .\n",
       untouched},
      {"wrong sync word",
       with({{"p.txt", kProfile}, {"in.g192", kF0 + std::string("\x20\x6B\0\0", 4)}}), args, 255,
       "Invalid input bitstream: wrong G192 sync word\n", untouched},
      {"lone sync word", with({{"p.txt", kProfile}, {"in.g192", kF0 + "\x21\x6B"}}), args, 255,
       "Premature end of input file: cannot read frame size\n", untouched},
      {"too large", with({{"p.txt", kProfile}, {"in.g192", std::string("\x21\x6B\x11\x27", 4)}}),
       args, 255, "Frame is too large: size=10001\n", untouched},
      {"cut short", with({{"p.txt", kProfile}, {"in.g192", kF0.substr(0, 100)}}), args, 255,
       "Premature end of input file: cannot read frame\n", untouched},
  };
  for (const Case& c : cases) {
    runCase(c);
  }
}

// A trace that cannot be created or written leaves no packet file, while a failing packet file
// finds the trace already complete. The folder "no" is not made, so opening a file in it fails.
TEST(Rtpsim, OutputFailures) {
  const bool haveFull = test::fileExists("/dev/full");
  const std::vector<Case> cases = {
      {"trace cannot be created",
       kGoodInputs,
       {"p.txt", "in.g192", "out.rtp", "no/trace.txt", "1"},
       255,
       "Failed to open trace file: DIR/no/trace.txt\n",
       {{"out.rtp", std::nullopt}}},
      {"output cannot be created, trace complete",
       kGoodInputs,
       {"p.txt", "in.g192", "no/out.rtp", "trace.txt", "1"},
       255,
       "Failed to open RTP/G.192 output bitstream: DIR/no/out.rtp\n",
       {{"trace.txt", kTrace}}},
  };
  for (const Case& c : cases) {
    runCase(c);
  }
  // /dev/full is a device that opens normally and fails writes for lack of space. The skip ends
  // the test, so it comes after the cases that can run without the device.
  if (!haveFull) {
    GTEST_SKIP() << "no /dev/full";
  }
  const Case full[] = {
      {"trace on a full device",
       kGoodInputs,
       {"p.txt", "in.g192", "out.rtp", "/dev/full", "1"},
       255,
       "Failed to write trace file: /dev/full\n",
       {{"out.rtp", std::nullopt}}},
      {"output on a full device, trace complete",
       kGoodInputs,
       {"p.txt", "in.g192", "/dev/full", "trace.txt", "1"},
       255,
       "Failed to write output file: /dev/full\n",
       {{"trace.txt", kTrace}}},
  };
  for (const Case& c : full) {
    runCase(c);
  }
}

TEST(Rtpsim, SuccessfulRuns) {
  const std::string empty = g192FrameOfSize(0);
  // The old 5000-byte files are longer than their replacements (the packet file has 3 * (20 + 532)
  // = 1656 bytes), so a tail left in place would show. One stray byte at the end is accepted,
  // unlike a lone two-byte sync word. In the last case packet 2 is sent at 80 and arrives at 80 +
  // 20 = 100, ahead of packet 0 at 120.
  const Case cases[] = {
      {"worked example",
       kGoodInputs,
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "1"},
       0,
       "",
       {{"trace.txt", kTrace}, {"out.rtp", kOutput}}},
      {"existing outputs are replaced",
       {{"p.txt", kProfile},
        {"in.g192", kInput},
        {"out.rtp", std::string(5000, 'x')},
        {"trace.txt", std::string(5000, 'y')}},
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "1", "0"},
       0,
       "",
       {{"trace.txt", kTrace}, {"out.rtp", kOutput}}},
      {"no frame sent",
       {{"p.txt", "5"}, {"in.g192", empty + empty + "\x21"}},
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "2"},
       0,
       "",
       {{"trace.txt", kTraceHeader}, {"out.rtp", ""}}},
      {"empty input",
       {{"p.txt", "5"}, {"in.g192", ""}},
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "1"},
       0,
       "",
       {{"trace.txt", kTraceHeader}, {"out.rtp", ""}}},
      {"reordering with two frames per packet",
       {{"p.txt", "120 -1 20"}, {"in.g192", kInput + kF0 + kF1}},
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "2"},
       0,
       "",
       {{"trace.txt", std::string(kTraceHeader) +
                          "0;0;0;120;33\n1;0;20;120;33\n2;1;40;-1;33\n3;1;60;-1;33\n"
                          "4;2;80;100;33\n5;2;100;100;33\n"},
        {"out.rtp", test::packetRecord(100, 2, 80, kF0) + test::packetRecord(100, 2, 100, kF1) +
                        test::packetRecord(120, 0, 0, kF0) + test::packetRecord(120, 0, 20, kF1)}}},
  };
  for (const Case& c : cases) {
    runCase(c);
  }
}

}  // namespace
}  // namespace rtpsim
