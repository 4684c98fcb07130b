// The run sequences in process, on files in a temporary folder, with an
// input that changes its file when it is read the second time.
#include "app/run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "input/delay_profile.h"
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

// An input file that calls `beforeSecondRead` when it is read again from
// its start.
class InputChangedOnRewind : public G192Input {
 public:
  std::function<void()> beforeSecondRead;

  bool rewind() override {
    if (beforeSecondRead) {
      beforeSecondRead();
    }
    return G192Input::rewind();
  }
};

// Runs one of the two sequences on the files of `settings`, as runSimulation
// would after its first read, with `input` as the input.
bool runSequence(const SimulationSettings& settings, InputChangedOnRewind& input, bool inMemory,
                 std::string& message) {
  DelayProfile profile;
  WordCounts counts;
  G192Bitstream stream;
  if (!loadDelayProfile(settings.profile, profile, message) ||
      !openG192Input(settings.input, input, message) ||
      !scanG192Bitstream(input, counts, message)) {
    ADD_FAILURE() << message;
    return false;
  }
  return inMemory ? runInMemory(input, counts, stream, profile, settings, message)
                  : runStreamed(input, counts, profile, settings, message);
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
      {"a data word changed, size and time kept",
       [&](const std::string& path) {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         test::waitForClockTick(path);
         std::string changed = input;
         changed[10] = changed[10] == 0x7F ? char{-127} : char{0x7F};
         test::writeFile(path, changed);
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
    test::writeFile(settings.output, "an older packet file");
    InputChangedOnRewind changing;
    changing.beforeSecondRead = [&] { c.change(settings.input); };
    std::string message;
    EXPECT_FALSE(runSequence(settings, changing, false, message));
    EXPECT_EQ(message, "G.192 input bitstream changed during the run: " + settings.input + "\n");
    // The trace was complete before the second read; the older packet file
    // stays, and its temporary file is gone.
    EXPECT_EQ(test::readFile(settings.trace), trace);
    EXPECT_EQ(test::readFile(settings.output), "an older packet file");
    EXPECT_EQ(test::filesIn(dir),
              (std::set<std::string>{"in.g192", "out.rtp", "p.txt", "trace.txt"}));
  }
}

TEST(RunSimulation, UnchangedInputRunsThrough) {
  test::TempDir dir;
  const SimulationSettings settings = settingsIn(dir);
  const std::string frame = test::g192FrameOfSize(8, 3);
  test::writeFile(settings.profile, "50\n");
  test::writeFile(settings.input, frame);
  bool called = false;
  InputChangedOnRewind input;
  input.beforeSecondRead = [&] { called = true; };
  std::string message;
  ASSERT_TRUE(runSequence(settings, input, false, message)) << message;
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
    InputChangedOnRewind input;
    std::string message;
    ASSERT_TRUE(runSequence(settings, input, sorted == 1, message)) << message;
    files[sorted][0] = test::readFile(settings.trace);
    files[sorted][1] = test::readFile(settings.output);
  }
  EXPECT_TRUE(files[0][0] == files[1][0]);
  EXPECT_TRUE(files[0][1] == files[1][1]);

  test::TempDir dir;
  const SimulationSettings settings = settingsIn(dir);
  test::writeFile(settings.profile, profile);
  test::writeFile(settings.input, input);
  InputChangedOnRewind changing;
  changing.beforeSecondRead = [&] { test::writeFile(settings.input, input.substr(0, 1000)); };
  std::string message;
  EXPECT_FALSE(runSequence(settings, changing, true, message));
  EXPECT_EQ(message, "G.192 input bitstream changed during the run: " + settings.input + "\n");
  // Nothing was written: the change showed in the second read, before the
  // trace.
  EXPECT_FALSE(test::fileExists(settings.trace));
  EXPECT_FALSE(test::fileExists(settings.output));
}

}  // namespace
}  // namespace rtpsim
