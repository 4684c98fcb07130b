// End to end: the built rtpsim-profile in a temporary folder, checking exit
// status, standard error, standard output and the files it leaves; and
// rtpsim reading a generated profile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

const std::string kExe = RTPSIM_PROFILE_EXE;
const std::string kRtpsim = RTPSIM_EXE;
// Compared with the program's output byte for byte, so a new option, a changed default or even a
// moved blank line has to be repeated here.
const std::string kUsage =
    "Usage: rtpsim-profile [options] --count N | --duration SECONDS | --from-capture FILE | "
    "--check FILE\n"
    "Writes a delay and error profile for rtpsim: N entries, one per line, each a\n"
    "packet's delay in ms (a frame period is 20 ms) or -1 for a lost packet; or,\n"
    "with --from-capture, the profile of an RTP stream in a pcap or pcapng capture.\n"
    "\n"
    "Options:\n"
    "  -h,--help               print this help and exit\n"
    "  --version               print the program's name and version and exit\n"
    "  --count N               number of entries, 1 to 2147483647\n"
    "  --duration SECONDS      sending time to cover, in place of --count\n"
    "  --seed S                seed, 0 to 18446744073709551615 (default 1)\n"
    "  --loss-rate P           long-run loss rate, 0 to 1 or 0% to 100% (default 0)\n"
    "  --burst-length B        mean loss burst, 1 or more (with --loss-rate)\n"
    "  --gilbert-elliott p,r,1-h,1-k\n"
    "                          Gilbert-Elliott loss, each 0 to 1 or 0% to 100%\n"
    "  --delay D               base delay in ms, 0 to 2147483647 (default 0)\n"
    "  --jitter J              jitter spread in ms, 0 to 2147483647 (default 0)\n"
    "  --distribution NAME     uniform (default), normal, pareto, paretonormal\n"
    "  --correlation C         correlation of successive jitter terms, 0 to 1\n"
    "  --spike-rate R          chance per packet that a spike starts\n"
    "  --spike-height H        delay a spike adds in ms, 0 to 2147483647\n"
    "  --no-reorder            no packet arrives before an earlier one\n"
    "  --frames-per-packet F   1 or 2 (default 1): packets are sent 20 x F ms apart\n"
    "  -o FILE                 write FILE (default -: standard output)\n"
    "  --stats                 print a summary of the profile on standard error\n"
    "  --check FILE            what rtpsim reads of profile FILE (-: standard input), and where it "
    "stops\n"
    "\n"
    "\n"
    "From a capture (instead of --count and the models):\n"
    "  --from-capture FILE     profile of an RTP stream of capture FILE (-: standard input)\n"
    "  --list-streams          list the capture's RTP streams instead\n"
    "  --ssrc X                the stream of SSRC X (decimal, or 0x and hex digits)\n"
    "  --port N                the stream from or to UDP port N\n"
    "  --clock-rate HZ         RTP clock rate (default: the payload type's standard one)\n"
    "  --base-delay D          ms added to every delay, 0 to 2147483647 (default 0)\n"
    "  --packet-duration MS    ms per packet (default: the most common timestamp step)\n"
    "  --remove-drift          take out the drift between sender and capture clocks\n"
    "  --stream FILE           the G.192 stream sent, whose slots place the packets\n";

// Runs the program with `dir` as its working folder, which is why the tests can pass bare names
// such as p.txt and then look for them in their temporary folder.
test::ProcessResult runProfile(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{kExe};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::runProcess(argv, {dir, std::nullopt});
}

TEST(RtpsimProfileE2e, HelpPrintsTheUsage) {
  test::TempDir dir;
  for (const char* flag : {"-h", "--help"}) {
    // No --count is given, and -o names a file: help has to win over both the missing length and
    // the output, so the run succeeds and p.txt is never created.
    const test::ProcessResult r = runProfile({flag, "-o", "p.txt"}, dir.path.string());
    EXPECT_EQ(r.exitStatus, 0) << flag;
    EXPECT_EQ(r.out, kUsage) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_FALSE(test::fileExists(dir / "p.txt")) << flag;
  }
  const test::ProcessResult version = runProfile({"--version"}, dir.path.string());
  EXPECT_EQ(version.exitStatus, 0);
  // The expected text is built from the version macro, so a new version number needs no change
  // here.
  EXPECT_EQ(version.out, std::string("rtpsim-profile ") + RTPSIM_VERSION + "\n");
  EXPECT_EQ(version.err, "");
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
  // The last case follows from the loss rate being B / (B + G) for a mean burst B and a mean gap
  // G. A gap is at least one packet, so B must be at least P / (1 - P): for P = 0.9 that is 9, and
  // a burst of 2 would need a mean gap of 0.22 packets.
  const Case cases[] = {
      {"no arguments", {}, "rtpsim-profile: --count or --duration is required (see --help)\n"},
      {"malformed count",
       {"--count", "10k"},
       "rtpsim-profile: invalid value for --count: '10k': expected a whole number from 1 to "
       "2147483647 (see --help)\n"},
      {"rate out of range",
       {"--count", "10", "--loss-rate", "1.2"},
       "rtpsim-profile: invalid value for --loss-rate: '1.2': expected a number from 0 to 1, or "
       "from 0% to 100% (see "
       "--help)\n"},
      {"missing value",
       {"--count", "10", "--delay"},
       "rtpsim-profile: missing value for --delay (see --help)\n"},
      {"unknown option",
       {"--count", "10", "--jiter", "5"},
       "rtpsim-profile: unknown option --jiter (see --help)\n"},
      {"spike height without rate",
       {"--count", "10", "--spike-height", "100"},
       "rtpsim-profile: --spike-height needs --spike-rate (see --help)\n"},
      {"bursts too short",
       {"--count", "10", "--loss-rate", "0.9", "--burst-length", "2"},
       "rtpsim-profile: --burst-length 2 is too short for --loss-rate 0.9 (bursts must average "
       "at least P / (1 - P) packets) (see --help)\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "old.txt", "keep\n");
    // Both targets share one folder, so the checks after this loop cover a file that must not
    // appear and a file that must not change.
    for (const char* target : {"new.txt", "old.txt"}) {
      // -o goes first so that the "missing value" case still ends in --delay. Appended at the end,
      // -o would stand where the value is expected.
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
  // In the case with --no-reorder an entry may fall by at most 20 ms, the sending interval, from
  // one packet to the next. The run 206, 186, 166, 146 is at that limit: the four packets arrive
  // at the same instant. The last case uses the largest seed the option takes, 2^64 - 1. A change
  // in how many random numbers a model draws, or in which order, shows up here as different bytes.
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

    // A second run with -o must put the same bytes in the file and nothing on standard output.
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "p.txt"});
    const test::ProcessResult toFile = runProfile(args, dir.path.string());
    EXPECT_EQ(toFile.exitStatus, 0) << c.name;
    EXPECT_EQ(toFile.err, "") << c.name;
    EXPECT_EQ(toFile.out, "") << c.name;
    EXPECT_EQ(test::readFile(dir / "p.txt"), c.out) << c.name;
  }
}

// The pinned cases are short; this one runs the models over 200,000 entries and checks the length,
// that a second run repeats the first, and that the seed matters.
TEST(RtpsimProfileE2e, SeedDecidesALongProfile) {
  test::TempDir dir;
  const std::vector<std::string> args{"--count",     "200000", "--delay",        "100",
                                      "--jitter",    "40",     "--distribution", "normal",
                                      "--loss-rate", "0.1",    "--burst-length", "3"};
  const test::ProcessResult first = runProfile(args, dir.path.string());
  const test::ProcessResult again = runProfile(args, dir.path.string());
  std::vector<std::string> otherSeed = args;
  // `args` names no seed, so the first two runs use the default of 1 and this one differs from
  // them in the seed alone.
  otherSeed.insert(otherSeed.end(), {"--seed", "2"});
  const test::ProcessResult other = runProfile(otherSeed, dir.path.string());
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  ASSERT_EQ(other.exitStatus, 0) << other.err;
  EXPECT_EQ(test::profileEntries(first.out).size(), 200000u);
  EXPECT_EQ(again.out, first.out);
  EXPECT_NE(other.out, first.out);
}

using test::filesIn;

TEST(RtpsimProfileE2e, FailedOutputIsReportedAndLeavesNothing) {
  test::TempDir dir;
  // The missing folder is not created for the caller; the message gives the path as it was typed,
  // followed by the system's reason.
  const test::ProcessResult noFolder =
      runProfile({"--count", "5", "-o", "missing/p.txt"}, dir.path.string());
  EXPECT_EQ(noFolder.exitStatus, 1);
  EXPECT_EQ(noFolder.err,
            "rtpsim-profile: cannot create profile: missing/p.txt: No such file or directory\n");
  EXPECT_EQ(noFolder.out, "");

  const test::ProcessResult folder = runProfile({"--count", "5", "-o", "."}, dir.path.string());
  EXPECT_EQ(folder.exitStatus, 1);
  EXPECT_EQ(folder.err, "rtpsim-profile: cannot create profile: .: Is a directory\n");
  // One look at the folder covers both failed runs: neither may leave an output or a temporary
  // file.
  EXPECT_TRUE(filesIn(dir).empty());

  // Past the file-size limit a write fails (the signal is ignored): the
  // older file behind the link stays whole, the link stays, and the
  // temporary file goes.
  test::writeFile(dir / "real.txt", "older\n");
  std::filesystem::create_symlink("real.txt", dir / "link.txt");
  // The shell passes kExe as $0 and replaces itself with it through exec, so the exit status and
  // signal seen below are the program's own. With no delay options an entry is "0" and a newline:
  // 100,000 of them make 200,000 bytes, past 64 blocks whether the shell counts blocks of 512 or
  // 1024 bytes.
  const test::ProcessResult limited = test::runProcess(
      {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" --count 100000 -o link.txt", kExe},
      {dir.path.string(), std::nullopt});
  EXPECT_EQ(limited.exitStatus, 1);
  // SIGXFSZ ends a process by default. A zero here shows that the program lived on to see the
  // write fail and report it.
  EXPECT_EQ(limited.termSignal, 0);
  EXPECT_EQ(limited.err, "rtpsim-profile: cannot write profile: link.txt: File too large\n");
  EXPECT_EQ(test::readFile(dir / "real.txt"), "older\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  // Comparing the whole set of names, not just the two expected files, is what would reveal a
  // temporary file left behind under whatever name.
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"real.txt", "link.txt"}));

  // A standard output that closes early: no message, ended as SIGPIPE ends
  // a filter there.
  const test::ProcessResult piped = test::runProcess(
      {"/bin/sh", "-c", "{ \"$0\" --count 1000000 2>err; echo $? >status; } | head -c 2 >sink",
       kExe},
      {dir.path.string(), std::nullopt});
  // A pipeline's status is that of its last command, here head. The program's own status is
  // therefore written to a file inside the braces, and its standard error to another.
  EXPECT_EQ(piped.exitStatus, 0);
  // The shell reports 128 plus the signal number: 128 + 13 for SIGPIPE. The 2,000,000 bytes of
  // output are far more than a pipe holds by default, so the program is still writing when head
  // leaves after 2 bytes.
  EXPECT_EQ(test::readFile(dir / "status"), "141\n");
  EXPECT_EQ(test::readFile(dir / "err"), "");
  EXPECT_EQ(test::readFile(dir / "sink"), "0\n");
}

// Through a link, the file it leads to is replaced and keeps its mode.
TEST(RtpsimProfileE2e, OutputKeepsTheLinkAndTheMode) {
  test::TempDir dir;
  test::writeFile(dir / "real.txt", "older\n");
  // 0600 is narrower than the mode a new file gets under a common umask such as 022, so a
  // replacement that did not copy the old mode would be noticed below.
  ASSERT_EQ(::chmod((dir / "real.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("real.txt", dir / "link.txt");
  const test::ProcessResult r = runProfile({"--count", "3", "-o", "link.txt"}, dir.path.string());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::readFile(dir / "real.txt"), "0\n0\n0\n");
  // The link must outlive the write: renaming a new file over link.txt itself would turn the link
  // into a plain file and leave real.txt with its older content.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(std::filesystem::status(dir / "real.txt").permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"real.txt", "link.txt"}));

  // Also covers the joined form --count=2. The dash means standard output, and the folder check
  // below makes sure that no file named "-" appears.
  const test::ProcessResult dash = runProfile({"--count=2", "-o", "-"}, dir.path.string());
  EXPECT_EQ(dash.exitStatus, 0);
  EXPECT_EQ(dash.out, "0\n0\n");
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"real.txt", "link.txt"}));
}

// Builds a big-endian number by shifting in one byte at a time: the bytes 00 00 01 40 give 320.
// The caller must make sure that at + 4 does not exceed the size, as operator[] does no check.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the cast a byte of 0x80 or more would be negative where char is signed, and its sign
    // bits would overwrite the bytes already shifted in.
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return v;
}

// What goes to standard error besides errors: the share of delays clipped
// at 0 whenever there are any, and the summary with --stats; the profile
// itself is the same with or without them, on standard output or in a file.
TEST(RtpsimProfileE2e, ClippingAndSummaryOnStandardError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The numbers can be followed by hand. In "summary" the eight delays add up to 829, and 829 / 8
  // = 103.625 is printed as 103.62; p50 is rank ceil(0.5 x 8) = 4 of the sorted delays, 98.
  // "Summary after the clipping" repeats the seed and model of the first case with a smaller
  // count, so its profile is the first four lines of that one: two zeros of four, both clipped.
  const Case cases[] = {
      {"clipped delays",
       {"--count", "10", "--seed", "3", "--jitter", "60", "--distribution", "normal"},
       "0\n72\n0\n26\n10\n33\n94\n0\n0\n0\n",
       "rtpsim-profile: 5 of 10 entries (50.00 %) clipped at 0: the jitter term took their delay "
       "below 0\n"},
      {"summary",
       {"--count", "10", "--seed", "6", "--delay", "100", "--jitter", "20", "--loss-rate", "0.3",
        "--burst-length", "2", "--stats"},
       "86\n94\n-1\n-1\n109\n98\n120\n92\n112\n118\n",
       "entries:     10\n"
       "loss rate:   20.00 % (2 entries)\n"
       "mean burst:  2.00 packets (1 burst)\n"
       "delay:       mean 103.62, p50 98, p99 120, max 120\n"},
      {"summary after the clipping",
       {"--count", "4", "--seed", "3", "--jitter", "60", "--distribution", "normal", "--stats"},
       "0\n72\n0\n26\n",
       "rtpsim-profile: 2 of 4 entries (50.00 %) clipped at 0: the jitter term took their delay "
       "below 0\n"
       "entries:     4\n"
       "loss rate:   0.00 % (0 entries)\n"
       "mean burst:  none\n"
       "delay:       mean 24.50, p50 0, p99 72, max 72\n"},
      {"nothing clipped, no summary",
       {"--count", "3", "--delay", "100", "--jitter", "60", "--distribution", "normal"},
       "",
       ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const test::ProcessResult r = runProfile(c.args, dir.path.string());
    EXPECT_EQ(r.exitStatus, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // An empty `out` means that the profile is not pinned, not that the output should be empty.
    // The comparison with the file below still applies to such a case.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "p.txt"});
    const test::ProcessResult toFile = runProfile(args, dir.path.string());
    EXPECT_EQ(toFile.exitStatus, 0) << c.name;
    // The messages stay on standard error when the profile goes to a file, and they do not change
    // with the target.
    EXPECT_EQ(toFile.err, c.err) << c.name;
    EXPECT_EQ(toFile.out, "") << c.name;
    EXPECT_EQ(test::readFile(dir / "p.txt"), r.out) << c.name;
  }
}

// --duration is the count it gives; the four-parameter model draws its own
// profile, pinned here like the others.
TEST(RtpsimProfileE2e, DurationAndFourParameterModel) {
  test::TempDir dir;
  const std::vector<std::string> model{"--seed", "7", "--delay", "50", "--jitter", "10"};
  // Appends the same seed and delay model to each call, so the runs differ just in how their
  // length is given.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), model.begin(), model.end());
    return runProfile(args, dir.path.string());
  };
  const test::ProcessResult byCount = run({"--count", "25"});
  // 0.5 s is 500 ms; at one packet per 20 ms that is 25 packets, the count used above, and the
  // same seed must then give identical bytes.
  const test::ProcessResult byDuration = run({"--duration", "0.5"});
  // With two frames a packet goes out every 40 ms, so a full second also takes 25 packets.
  const test::ProcessResult twoFrames = run({"--duration", "1", "--frames-per-packet", "2"});
  ASSERT_EQ(byCount.exitStatus, 0) << byCount.err;
  EXPECT_EQ(byDuration.exitStatus, 0) << byDuration.err;
  EXPECT_EQ(byDuration.out, byCount.out);
  EXPECT_EQ(test::profileEntries(twoFrames.out).size(), 25u);

  // In the Gilbert-Elliott model p and r are the chances of entering and leaving the bad state,
  // and 1-h and 1-k the chances of loss in the bad and the good state. No jitter is asked for, so
  // a packet that arrives reads 50 and the output shows the loss pattern alone.
  const test::ProcessResult ge = runProfile(
      {"--count", "12", "--seed", "7", "--gilbert-elliott", "10%,30%,80%,1%", "--delay", "50"},
      dir.path.string());
  EXPECT_EQ(ge.exitStatus, 0) << ge.err;
  EXPECT_EQ(ge.err, "");
  EXPECT_EQ(ge.out, "50\n50\n50\n50\n50\n50\n50\n50\n50\n50\n-1\n-1\n");
}

// rtpsim reads the generated file as the profile it is: every frame of
// packet k arrives at entry k plus the packet's sending time, or is lost
// with it; with --no-reorder the packet file holds the frames in sending
// order.
// --check reads a profile as rtpsim does and says where reading stops
// before the end: a number with a fraction, a comment, a CSV row, a number
// out of range, a lone sign; standard input too.
TEST(RtpsimProfileE2e, CheckSaysWhereReadingStops) {
  struct Case {
    const char* name;
    std::string profile;
    std::string out;
    std::string err;  // empty: exit status 0
  };
  // The report for a profile from which a single entry, 80, was read. It goes to standard output
  // even when reading stops early, so the cases that stop right after the first 80 share it.
  const std::string one = "entries:  1\ndelay:    80 to 80 ms\nlost:     0 (0.00 %)\n";
  const Case cases[] = {
      {"a good profile", "80\n95\n-1\n120\n  \n",
       "entries:  4\ndelay:    80 to 120 ms\nlost:     1 (25.00 %)\n", ""},
      {"fractions", "80.0\n95.0\n-1\n120.0\n", one,
       "rtpsim-profile: profile not read to its end: p.txt: stops at line 1, column 3: '.0'\n"},
      {"a comment first", "# delays in ms\n80\n", "entries:  0\n",
       "rtpsim-profile: profile holds no entry: p.txt: stops at line 1, column 1: '# delays in "
       "ms'\n"},
      {"a CSV export", "1,80\r\n2,95\r\n",
       "entries:  1\ndelay:    1 to 1 ms\nlost:     0 (0.00 %)\n",
       "rtpsim-profile: profile not read to its end: p.txt: stops at line 1, column 2: ',80'\n"},
      {"out of range on line 3", "80\n  -7\n\t2147483648 5\n",
       "entries:  2\ndelay:    80 to 80 ms\nlost:     1 (50.00 %)\n",
       "rtpsim-profile: profile not read to its end: p.txt: stops at line 3, column 2: "
       "'2147483648 5'\n"},
      {"a lone sign, a long rest", "80 - " + std::string(50, 'x'), one,
       "rtpsim-profile: profile not read to its end: p.txt: stops at line 1, column 4: '- " +
           std::string(38, 'x') + "...'\n"},
      {"a byte outside ASCII", "80 \xC2\xB5s\n", one,
       "rtpsim-profile: profile not read to its end: p.txt: stops at line 1, column 4: "
       "'\\xC2\\xB5s'\n"},
      {"only white space", " \n\n", "entries:  0\n",
       "rtpsim-profile: profile holds no entry: p.txt: nothing but white space\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "p.txt", c.profile);
    const test::ProcessResult r = runProfile({"--check", "p.txt"}, dir.path.string());
    // The expected status follows from `err`: a profile read to its end prints no error and gives
    // 0. One with no entry at all fails, even if nothing in it is malformed.
    EXPECT_EQ(r.exitStatus, c.err.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // Checking must leave the folder as it was, with no output or temporary file beside the
    // profile.
    EXPECT_EQ(test::filesIn(dir), std::set<std::string>{"p.txt"}) << c.name;
  }
  test::TempDir dir;
  test::writeFile(dir / "p.txt", "80.0\n");
  // The shell opens the file and hands it over as standard input, so the program knows no file
  // name and the message says "standard input" in its place.
  const test::ProcessResult piped =
      test::runProcess({"/bin/sh", "-c", "\"$0\" --check - < \"$1\"", kExe, dir / "p.txt"});
  EXPECT_EQ(piped.exitStatus, 1);
  EXPECT_EQ(piped.out, one);
  EXPECT_EQ(piped.err,
            "rtpsim-profile: profile not read to its end: standard input: stops at line 1, "
            "column 3: '.0'\n");
  // The clash of modes is found before the profile is read: standard output stays empty although
  // p.txt holds an entry that could be reported.
  const test::ProcessResult mixed =
      runProfile({"--check", "p.txt", "--count", "5"}, dir.path.string());
  EXPECT_EQ(mixed.exitStatus, 1);
  EXPECT_EQ(mixed.err, "rtpsim-profile: --count does not go with --check (see --help)\n");
  EXPECT_EQ(mixed.out, "");
}

// Generates a profile, feeds it to rtpsim with a made-up stream, and works out from the entries
// alone what the trace must say. The two programs thus have to agree on what an entry means, on
// the packet spacing and on how losses are written.
TEST(RtpsimProfileE2e, RtpsimFollowsTheGeneratedProfile) {
  struct Case {
    const char* name;
    // Kept as text because it is passed unchanged to both programs. They must get the same value:
    // the generator keeps packets in order for a spacing of 20 x F ms, and rtpsim has to send them
    // at that spacing.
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
  // Counts packets, as the profile does: with two frames per packet the stream needs 1200 frames.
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
    const std::vector<std::int32_t> entries =
        test::profileEntries(test::readFile(dir / "profile.txt"));
    // Stops the test on a short profile, since entries[k] is read below for each k up to kPackets
    // - 1.
    ASSERT_EQ(entries.size(), kPackets) << c.name;

    const std::size_t f = c.framesPerPacket == "1" ? 1 : 2;
    std::string stream;
    for (std::size_t i = 0; i < kPackets * f; ++i) {
      // A frame of size 8 gives the 1 in the trace's last column and the 2 x 8 bytes in a record
      // of the packet file.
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
      // Frames of one packet share its number and its fate: with two frames per packet, frames 4
      // and 5 both belong to packet 2.
      const std::size_t k = i / f;
      // The entry is a delay, so the sending time is added: an entry of 70 for packet 3 with two
      // frames gives 70 + 20 x 2 x 3 = 190. A loss stays -1 and must not have the sending time
      // added.
      const std::int64_t rcv =
          entries[k] == -1 ? -1 : entries[k] + static_cast<std::int64_t>(20 * f * k);
      // Counts frames, not packets, because the packet file holds one record per frame that
      // arrived.
      arrived += rcv == -1 ? 0 : 1;
      // The timestamp advances by frame even where the sequence number does not: with two frames
      // per packet, frame 5 has sequence number 2 and timestamp 100.
      expected += std::to_string(i) + ";" + std::to_string(k) + ";" + std::to_string(20 * i) + ";" +
                  std::to_string(rcv) + ";1\n";
    }
    // The trace lists frames in sending order, lost ones included, whatever order they arrived in.
    EXPECT_EQ(test::readFile(dir / "trace.txt"), expected) << c.name;

    // Records of 24 + 2 x 8 bytes; the timestamp is big-endian at byte 12.
    const std::string packets = test::readFile(dir / "out.rtpg192");
    // Lost frames leave no record. The size also has to be right before the loop below, which
    // reads timestamps at fixed steps of 40 bytes.
    ASSERT_EQ(packets.size(), arrived * 40) << c.name;
    bool inOrder = true;
    for (std::size_t at = 40; at < packets.size(); at += 40) {
      // Compares neighbouring records: for at = 40, the timestamps at bytes 12 and 52. The
      // comparison is strict, so a repeated timestamp also counts as out of order.
      inOrder = inOrder && be32(packets, at - 40 + 12) < be32(packets, at + 12);
    }
    // Works in both directions: the first case must show at least one reordered pair, the second
    // none. A new seed or a smaller jitter in the first case has to keep some reordering, or this
    // fails.
    EXPECT_EQ(inOrder, c.framesPerPacket == "2") << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
