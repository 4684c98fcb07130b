// End to end: the built rtpsim-profile in a temporary folder, checking exit
// status, standard error, standard output and the files it leaves; and
// rtpsim reading a generated profile.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "profilegen/profile_options.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

const std::string kExe = RTPSIM_PROFILE_EXE;
const std::string kRtpsim = RTPSIM_EXE;

test::ProcessResult runProfile(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{kExe};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::runProcess(argv, {dir, std::nullopt});
}

std::vector<std::int32_t> entriesOf(const std::string& text) {
  std::vector<std::int32_t> entries;
  std::istringstream in(text);
  for (std::int32_t e = 0; in >> e;) {
    entries.push_back(e);
  }
  return entries;
}

TEST(RtpsimProfileE2e, HelpPrintsTheUsage) {
  test::TempDir dir;
  for (const char* flag : {"-h", "--help"}) {
    const test::ProcessResult r = runProfile({flag, "-o", "p.txt"}, dir.path.string());
    EXPECT_EQ(r.exitStatus, 0) << flag;
    EXPECT_EQ(r.out, profileUsage()) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_FALSE(test::fileExists(dir / "p.txt")) << flag;
  }
}

// The reading of each option is covered in the option parser's tests; here
// a few kinds of error show that the program reports one line and exit
// status 1, and creates or changes no file.
TEST(RtpsimProfileE2e, BadCommandLineWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"no arguments", {}, "rtpsim-profile: --count is required\n"},
      {"malformed count",
       {"--count", "10k"},
       "rtpsim-profile: --count needs a whole number from 1 to 2147483647, got '10k'\n"},
      {"rate out of range",
       {"--count", "10", "--loss-rate", "1.2"},
       "rtpsim-profile: --loss-rate needs a number from 0 to 1, got '1.2'\n"},
      {"missing value", {"--count", "10", "--delay"}, "rtpsim-profile: --delay needs a value\n"},
      {"unknown option",
       {"--count", "10", "--jiter", "5"},
       "rtpsim-profile: unknown option '--jiter'\n"},
      {"spike height without rate",
       {"--count", "10", "--spike-height", "100"},
       "rtpsim-profile: --spike-height needs --spike-rate\n"},
      {"bursts too short",
       {"--count", "10", "--loss-rate", "0.9", "--burst-length", "2"},
       "rtpsim-profile: --burst-length 2 is too short for --loss-rate 0.9 (bursts must average "
       "at least P / (1 - P) packets)\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "old.txt", "keep\n");
    for (const char* target : {"new.txt", "old.txt"}) {
      std::vector<std::string> args{"-o", target};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const test::ProcessResult r = runProfile(args, dir.path.string());
      EXPECT_EQ(r.exitStatus, 1) << c.name << " -o " << target;
      EXPECT_EQ(r.err, c.err) << c.name << " -o " << target;
      EXPECT_EQ(r.out, "") << c.name << " -o " << target;
    }
    EXPECT_FALSE(test::fileExists(dir / "new.txt")) << c.name;
    EXPECT_EQ(test::readFile(dir / "old.txt"), "keep\n") << c.name;
  }
}

// The same command line gives these bytes on every machine and with every
// compiler: the engine's sequence is fixed by the language and everything
// after it is computed here.
TEST(RtpsimProfileE2e, OutputIsPinnedByTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"uniform jitter",
       {"--count", "8", "--delay", "100", "--jitter", "20"},
       "95\n113\n84\n115\n111\n118\n117\n116\n"},
      {"normal jitter with loss bursts",
       {"--count", "12", "--seed", "7", "--delay", "100", "--jitter", "30", "--distribution",
        "normal", "--loss-rate", "0.3", "--burst-length", "2"},
       "115\n56\n-1\n-1\n88\n91\n35\n101\n94\n5\n168\n90\n"},
      {"correlated pareto with spikes, in order",
       {"--count", "12", "--seed", "43", "--delay", "80", "--jitter", "30", "--distribution",
        "pareto", "--correlation", "0.5", "--spike-rate", "0.2", "--spike-height", "120",
        "--no-reorder"},
       "76\n65\n87\n72\n213\n193\n206\n186\n166\n146\n220\n200\n"},
      {"paretonormal with independent loss",
       {"--count", "12", "--seed", "18446744073709551615", "--delay", "60", "--jitter", "10",
        "--distribution", "paretonormal", "--loss-rate", "0.3"},
       "58\n56\n57\n48\n58\n52\n-1\n60\n60\n59\n57\n60\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const test::ProcessResult toStdout = runProfile(c.args, dir.path.string());
    EXPECT_EQ(toStdout.exitStatus, 0) << c.name;
    EXPECT_EQ(toStdout.err, "") << c.name;
    EXPECT_EQ(toStdout.out, c.out) << c.name;

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "p.txt"});
    const test::ProcessResult toFile = runProfile(args, dir.path.string());
    EXPECT_EQ(toFile.exitStatus, 0) << c.name;
    EXPECT_EQ(toFile.err, "") << c.name;
    EXPECT_EQ(toFile.out, "") << c.name;
    EXPECT_EQ(test::readFile(dir / "p.txt"), c.out) << c.name;
  }
}

TEST(RtpsimProfileE2e, SeedDecidesALongProfile) {
  test::TempDir dir;
  const std::vector<std::string> args{"--count",     "200000", "--delay",        "100",
                                      "--jitter",    "40",     "--distribution", "normal",
                                      "--loss-rate", "0.1",    "--burst-length", "3"};
  const test::ProcessResult first = runProfile(args, dir.path.string());
  const test::ProcessResult again = runProfile(args, dir.path.string());
  std::vector<std::string> otherSeed = args;
  otherSeed.insert(otherSeed.end(), {"--seed", "2"});
  const test::ProcessResult other = runProfile(otherSeed, dir.path.string());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  ASSERT_EQ(other.exitStatus, 0) << other.err;
  EXPECT_EQ(entriesOf(first.out).size(), 200000u);
  EXPECT_EQ(again.out, first.out);
  EXPECT_NE(other.out, first.out);
}

TEST(RtpsimProfileE2e, FailedOutputIsReportedAndRemoved) {
  test::TempDir dir;
  const test::ProcessResult noFolder =
      runProfile({"--count", "5", "-o", "missing/p.txt"}, dir.path.string());
  EXPECT_EQ(noFolder.exitStatus, 1);
  EXPECT_EQ(noFolder.err, "rtpsim-profile: cannot create missing/p.txt\n");
  EXPECT_EQ(noFolder.out, "");

  const test::ProcessResult folder = runProfile({"--count", "5", "-o", "."}, dir.path.string());
  EXPECT_EQ(folder.exitStatus, 1);
  EXPECT_EQ(folder.err, "rtpsim-profile: cannot create .\n");

  if (!test::fileExists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  // Writing fails when the buffer first goes out; the device itself is not
  // a file of the program's making and stays.
  const test::ProcessResult full =
      runProfile({"--count", "100000", "-o", "/dev/full"}, dir.path.string());
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.err, "rtpsim-profile: cannot write /dev/full\n");
  EXPECT_TRUE(test::fileExists("/dev/full"));

  const test::ProcessResult fullStdout =
      test::runProcess({"/bin/sh", "-c", "exec \"$0\" --count 100000 >/dev/full", kExe});
  EXPECT_EQ(fullStdout.exitStatus, 1);
  EXPECT_EQ(fullStdout.err, "rtpsim-profile: cannot write to standard output\n");
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return v;
}

// rtpsim reads the generated file as the profile it is: every frame of
// packet k arrives at entry k plus the packet's sending time, or is lost
// with it; with --no-reorder the packet file holds the frames in sending
// order.
TEST(RtpsimProfileE2e, RtpsimFollowsTheGeneratedProfile) {
  struct Case {
    const char* name;
    std::string framesPerPacket;
    std::vector<std::string> model;
  };
  const Case cases[] = {
      {"one frame per packet, reordering",
       "1",
       {"--delay", "60", "--jitter", "40", "--distribution", "normal", "--loss-rate", "0.1"}},
      {"two frames per packet, in order",
       "2",
       {"--delay", "60", "--jitter", "50", "--distribution", "paretonormal", "--loss-rate", "0.2",
        "--burst-length", "3", "--spike-rate", "0.02", "--spike-height", "400", "--no-reorder"}},
  };
  constexpr std::size_t kPackets = 600;
  for (const Case& c : cases) {
    test::TempDir dir;
    std::vector<std::string> args{"--count",
                                  std::to_string(kPackets),
                                  "--seed",
                                  "3",
                                  "--frames-per-packet",
                                  c.framesPerPacket,
                                  "-o",
                                  "profile.txt"};
    args.insert(args.end(), c.model.begin(), c.model.end());
    const test::ProcessResult gen = runProfile(args, dir.path.string());
    ASSERT_EQ(gen.exitStatus, 0) << c.name << ": " << gen.err;
    const std::vector<std::int32_t> entries = entriesOf(test::readFile(dir / "profile.txt"));
    ASSERT_EQ(entries.size(), kPackets) << c.name;

    const std::size_t f = c.framesPerPacket == "1" ? 1 : 2;
    std::string stream;
    for (std::size_t i = 0; i < kPackets * f; ++i) {
      stream += test::g192FrameOfSize(8, static_cast<std::uint32_t>(i));
    }
    test::writeFile(dir / "in.g192", stream);
    const test::ProcessResult sim =
        test::runProcess({kRtpsim, dir / "profile.txt", dir / "in.g192", dir / "out.rtpg192",
                          dir / "trace.txt", c.framesPerPacket});
    ASSERT_EQ(sim.exitStatus, 0) << c.name << ": " << sim.err;

    std::string expected = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
    std::size_t arrived = 0;
    for (std::size_t i = 0; i < kPackets * f; ++i) {
      const std::size_t k = i / f;
      const std::int64_t rcv =
          entries[k] == -1 ? -1 : entries[k] + static_cast<std::int64_t>(20 * f * k);
      arrived += rcv == -1 ? 0 : 1;
      expected += std::to_string(i) + ";" + std::to_string(k) + ";" + std::to_string(20 * i) + ";" +
                  std::to_string(rcv) + ";1\n";
    }
    EXPECT_EQ(test::readFile(dir / "trace.txt"), expected) << c.name;

    // Records of 24 + 2 x 8 bytes; the timestamp is big-endian at byte 12.
    const std::string packets = test::readFile(dir / "out.rtpg192");
    ASSERT_EQ(packets.size(), arrived * 40) << c.name;
    bool inOrder = true;
    for (std::size_t at = 40; at < packets.size(); at += 40) {
      inOrder = inOrder && be32(packets, at - 40 + 12) < be32(packets, at + 12);
    }
    EXPECT_EQ(inOrder, c.framesPerPacket == "2") << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
