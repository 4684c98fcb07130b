// The run sequence in process, on files in a temporary folder, with a hook
// between the two reads of a regular input that changes the input file.
#include "app/run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

constexpr char kTraceHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

SimulationSettings settingsIn(const test::TempDir& dir) {
  SimulationSettings settings;
  settings.profile = dir / "p.txt";
  settings.input = dir / "in.g192";
  settings.output = dir / "out.rtp";
  settings.trace = dir / "trace.txt";
  return settings;
}

// Sets the file's modification time back to what `before` holds.
void keepModified(const std::string& path, const struct stat& before) {
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(RunSimulation, InputChangedBetweenTheReads) {
  const std::string f264 = test::g192FrameOfSize(264, 1);
  const std::string f8 = test::g192FrameOfSize(8, 2);
  const std::string input = f264 + test::g192FrameOfSize(0) + f8;
  const std::string trace = std::string(kTraceHeader) + "0;0;0;50;33\n2;1;40;90;1\n";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"a frame appended", [&](const std::string& path) { test::writeFile(path, input + f8); }},
      {"cut short", [&](const std::string& path) { test::writeFile(path, f264); }},
      {"frames swapped, size and time kept",
       [&](const std::string& path) {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         test::writeFile(path, f8 + test::g192FrameOfSize(0) + f264);
         keepModified(path, before);
       }},
      {"the same bytes written again later",
       [&](const std::string& path) {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         before.st_mtim.tv_sec -= 10;
         test::writeFile(path, input);
         keepModified(path, before);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const SimulationSettings settings = settingsIn(dir);
    test::writeFile(settings.profile, "50\n");
    test::writeFile(settings.input, input);
    RunHooks hooks;
    hooks.betweenReads = [&] { c.change(settings.input); };
    std::string message;
    EXPECT_FALSE(runSimulation(settings, message, hooks));
    EXPECT_EQ(message, "G.192 input bitstream changed during the run: " + settings.input + "\n");
    // The trace was complete before the second read; the packet file stays
    // as far as it got.
    EXPECT_EQ(test::readFile(settings.trace), trace);
    EXPECT_TRUE(test::fileExists(settings.output));
  }
}

TEST(RunSimulation, UnchangedInputRunsThrough) {
  test::TempDir dir;
  const SimulationSettings settings = settingsIn(dir);
  const std::string frame = test::g192FrameOfSize(8, 3);
  test::writeFile(settings.profile, "50\n");
  test::writeFile(settings.input, frame);
  bool called = false;
  RunHooks hooks;
  hooks.betweenReads = [&] { called = true; };
  std::string message;
  ASSERT_TRUE(runSimulation(settings, message, hooks)) << message;
  EXPECT_TRUE(called);
  EXPECT_EQ(test::readFile(settings.trace), std::string(kTraceHeader) + "0;0;0;50;1\n");
  EXPECT_EQ(test::readFile(settings.output), test::packetRecord(50, 0, 0, frame));
}

// A regular input whose arrivals are sorted as a whole (as when arrival
// times wrap past 2^32) is read into memory the second time: the files are
// those of the streamed run, and a change between the reads is found.
TEST(RunSimulation, WholeStreamSortedFromTheSecondRead) {
  std::string input;
  for (std::uint32_t k = 0; k < 500; ++k) {
    input += test::g192FrameOfSize(k % 5 == 0 ? 0 : 8 + k % 300, k);
  }
  const std::string profile = "300 -1 20 0 1000 60 60 5000";
  std::string files[2][2];
  for (int sorted = 0; sorted < 2; ++sorted) {
    test::TempDir dir;
    const SimulationSettings settings = settingsIn(dir);
    test::writeFile(settings.profile, profile);
    test::writeFile(settings.input, input);
    RunHooks hooks;
    hooks.sortWholeStream = sorted == 1;
    std::string message;
    ASSERT_TRUE(runSimulation(settings, message, hooks)) << message;
    files[sorted][0] = test::readFile(settings.trace);
    files[sorted][1] = test::readFile(settings.output);
  }
  EXPECT_TRUE(files[0][0] == files[1][0]);
  EXPECT_TRUE(files[0][1] == files[1][1]);

  test::TempDir dir;
  const SimulationSettings settings = settingsIn(dir);
  test::writeFile(settings.profile, profile);
  test::writeFile(settings.input, input);
  RunHooks hooks;
  hooks.sortWholeStream = true;
  hooks.betweenReads = [&] { test::writeFile(settings.input, input.substr(0, 1000)); };
  std::string message;
  EXPECT_FALSE(runSimulation(settings, message, hooks));
  EXPECT_EQ(message, "G.192 input bitstream changed during the run: " + settings.input + "\n");
  // Nothing was written: the change showed in the second read, before the
  // trace.
  EXPECT_FALSE(test::fileExists(settings.trace));
  EXPECT_FALSE(test::fileExists(settings.output));
}

}  // namespace
}  // namespace rtpsim
