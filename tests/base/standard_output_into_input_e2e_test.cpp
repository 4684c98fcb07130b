// Standard output leading to one of a program's inputs, for rtpsim and each
// companion, whose main output goes there: appended to (>>), opened for
// reading and writing (1<>, which writes over its head), and appended to
// through a symbolic link. Each program must refuse before it writes, with
// its own message, and leave the input byte for byte as it was and nothing
// else in the folder. The shell sets the streams up, as a user's would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/live/live_test_support.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// One program, its input and how it is told to write its main output to
// standard output.
struct Program {
  std::string name;
  std::string input;  // in the folder; standard output leads to it
  std::string inputBytes;
  std::vector<std::string> argv;  // the program and its arguments
  int status;                     // the exit status of the refusal
  std::string err;                // the one message
};

std::string packetFile() {
  std::string bytes;
  for (std::uint32_t k = 0; k < 50; ++k) {
    bytes += test::packetRecord(20 * k + 60, static_cast<std::uint16_t>(k), 20 * k,
                                test::g192FrameOfSize(12, k));
  }
  return bytes;
}

std::string stream() {
  std::string bytes;
  for (std::uint32_t k = 0; k < 50; ++k) {
    bytes += test::g192FrameOfSize(12, k);
  }
  return bytes;
}

std::string trace() {
  std::string text = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
  for (int k = 0; k < 50; ++k) {
    text += std::to_string(k) + ";" + std::to_string(k) + ";" + std::to_string(20 * k) + ";" +
            std::to_string(20 * k + 60) + ";1\n";
  }
  return text;
}

// A capture of the packet file, as rtpsim-export writes it.
std::string capture(const test::TempDir& dir) {
  test::writeFile(dir / "c.rtpg192", packetFile());
  const test::ProcessResult made =
      test::runProcess({RTPSIM_EXPORT_EXE, dir / "c.rtpg192", dir / "c.pcap"});
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  const std::string bytes = test::readFile(dir / "c.pcap");
  std::filesystem::remove(dir / "c.rtpg192");
  std::filesystem::remove(dir / "c.pcap");
  return bytes;
}

// The program named `name`, its input made in `scratch` where it needs one.
Program program(const std::string& name, const test::TempDir& scratch) {
  const std::string port = std::to_string(test::freePort());
  const std::string discard = "127.0.0.1:" + std::to_string(test::freePort());
  const std::vector<Program> all = {
      {"rtpsim",
       "in.g192",
       stream(),
       {RTPSIM_EXE, "profile.txt", "in.g192", "/dev/stdout", "trace.txt", "1"},
       255,
       "RTP/G.192 output bitstream is an input file: /dev/stdout\n"},
      {"rtpsim-report",
       "trace.txt",
       trace(),
       {RTPSIM_REPORT_EXE, "trace.txt"},
       1,
       "rtpsim-report: cannot write report: standard output: it is the trace file trace.txt\n"},
      {"rtpsim-export",
       "in.rtpg192",
       packetFile(),
       {RTPSIM_EXPORT_EXE, "in.rtpg192", "-"},
       1,
       "rtpsim-export: cannot write output file: standard output: it is the packet file "
       "in.rtpg192\n"},
      {"rtpsim-profile",
       "c.pcap",
       name == "rtpsim-profile" ? capture(scratch) : "",
       {RTPSIM_PROFILE_EXE, "--from-capture", "c.pcap", "--clock-rate", "1000"},
       1,
       "rtpsim-profile: cannot write profile: standard output: it is the capture c.pcap\n"},
      {"rtpsim-play",
       "in.rtpg192",
       packetFile(),
       {RTPSIM_PLAY_EXE, "--sdp", "-", "--speed", "100", "in.rtpg192", discard},
       1,
       "rtpsim-play: cannot write session description: standard output: it is the packet file "
       "in.rtpg192\n"},
      {"rtpsim-playout",
       "trace.txt",
       trace(),
       {RTPSIM_PLAYOUT_EXE, "trace.txt"},
       1,
       "rtpsim-playout: cannot write figures: standard output: it is the trace file trace.txt\n"},
      {"rtpsim-relay",
       "profile.txt",
       "20\n",
       {RTPSIM_RELAY_EXE, "--profile", "profile.txt", "--trace", "-", "--duration", "0.2", port,
        discard},
       1,
       "rtpsim-relay: cannot write trace: standard output: it is the profile profile.txt\n"},
  };
  for (const Program& p : all) {
    if (p.name == name) {
      return p;
    }
  }
  return {};
}

struct Way {
  const char* name;
  const char* redirection;  // applied to the program's standard output
};
const Way kWays[] = {
    {"appended (>>)", ">> \"$INPUT\""},
    {"read and written (1<>)", "1<> \"$INPUT\""},
    {"appended through a symbolic link", ">> link"},
};

// Each way for the program named `name`.
void expectRefusedEveryWay(const std::string& name) {
  test::TempDir scratch;
  const Program program = rtpsim::program(name, scratch);
  ASSERT_EQ(program.name, name);
  for (const Way& way : kWays) {
    SCOPED_TRACE(program.name + ", standard output " + way.name);
    test::TempDir dir;
    test::writeFile(dir / program.input, program.inputBytes);
    if (program.input != "profile.txt") {
      test::writeFile(dir / "profile.txt", "20\n");
    }
    std::filesystem::create_symlink(program.input, dir / "link");
    const std::set<std::string> before = test::filesIn(dir);
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "INPUT=\"$1\"; shift; exec \"$@\" " + std::string(way.redirection), "sh",
        program.input};
    argv.insert(argv.end(), program.argv.begin(), program.argv.end());
    test::RunOptions here;
    here.workDir = dir.path.string();
    const test::ProcessResult r = test::runProcess(argv, here);
    EXPECT_EQ(r.exitStatus, program.status);
    EXPECT_EQ(r.err, program.err);
    EXPECT_TRUE(test::readFile(dir / program.input) == program.inputBytes)
        << "the input changed: " << test::readFile(dir / program.input).size() << " bytes, "
        << program.inputBytes.size() << " before";
    EXPECT_EQ(test::filesIn(dir), before);
  }
}

TEST(StandardOutputIntoInput, Rtpsim) {
  expectRefusedEveryWay("rtpsim");
}

TEST(StandardOutputIntoInput, RtpsimReport) {
  expectRefusedEveryWay("rtpsim-report");
}

TEST(StandardOutputIntoInput, RtpsimExport) {
  expectRefusedEveryWay("rtpsim-export");
}

TEST(StandardOutputIntoInput, RtpsimProfile) {
  expectRefusedEveryWay("rtpsim-profile");
}

TEST(StandardOutputIntoInput, RtpsimPlay) {
  expectRefusedEveryWay("rtpsim-play");
}

TEST(StandardOutputIntoInput, RtpsimPlayout) {
  expectRefusedEveryWay("rtpsim-playout");
}

TEST(StandardOutputIntoInput, RtpsimRelay) {
  expectRefusedEveryWay("rtpsim-relay");
}

}  // namespace
}  // namespace rtpsim
