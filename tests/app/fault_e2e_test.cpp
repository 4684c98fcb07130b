// End to end under faults of the machine and the file system: full devices,
// paths that name folders or lie in missing folders, inputs larger than the
// memory the process may use, and early failures beside existing outputs.
// Every row checks the exit status, the one message line, that standard
// output stays empty, and which files and folders exist with what content.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

const std::string kExe = RTPSIM_EXE;
constexpr char kTraceHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
constexpr char kKept[] = "content from before the run\n";
constexpr std::size_t kLargestWords = 10000;

// The inputs and both outputs of one run.
struct Run {
  std::string input;
  std::string trace;
  std::string output;
};

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return s;
}

std::string be(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) {
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return s;
}

// `frames` frames of 264 words under the profile "50" with one frame per
// packet: every frame arrives, 20 units after the one before.
Run steadyRun(std::uint32_t frames) {
  Run run;
  run.trace = kTraceHeader;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::string frame = test::g192FrameOfSize(264, 0x9E3779B9u * (i + 1));
    const std::uint32_t rcvTime = 50 + 20 * i;
    run.input += frame;
    run.trace += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
                 std::to_string(rcvTime) + ";33\n";
    run.output += le32(264 + 14) + le32(rcvTime) + std::string("\x16\x00", 2) + be(i, 2) +
                  be(20 * i, 4) + std::string(4, '\0') + frame;
  }
  return run;
}

// One block of trace lines and one block of packet records fit a small run;
// a large run spans several of each, so that writes fail before the close.
const Run kSmall = steadyRun(1);

const Run& large() {
  static const Run run = steadyRun(5000);
  return run;
}

struct Row {
  const char* name;
  std::map<std::string, std::string> files;  // written into the folder first
  std::vector<std::string> folders;          // made in the folder first
  std::vector<std::string> args;             // paths are in the folder unless absolute
  std::string err;                           // "DIR/" stands for the folder
  std::map<std::string, std::optional<std::string>> after;  // nullopt: must not exist
};

std::string resolve(const test::TempDir& dir, const std::string& arg, std::size_t position) {
  if (position >= 4 || arg.empty() || arg[0] == '/') {
    return arg;
  }
  return dir / arg;
}

// `options` shape the child's limits and standard streams; a `sparseInput`
// size other than 0 makes in.g192 a hole of that size, which costs no disk.
// `setup` runs on the folder once the files are written.
void runRow(const Row& row, const test::RunOptions& options = {},
            const test::ChildStreams& streams = {}, std::uintmax_t sparseInput = 0,
            const std::function<void(const test::TempDir&)>& setup = {}) {
  SCOPED_TRACE(row.name);
  test::TempDir dir;
  for (const auto& [name, bytes] : row.files) {
    test::writeFile(dir / name, bytes);
  }
  if (setup) {
    setup(dir);
  }
  for (const std::string& folder : row.folders) {
    std::filesystem::create_directory(dir / folder);
  }
  if (sparseInput != 0) {
    test::writeFile(dir / "in.g192", "");
    std::filesystem::resize_file(dir / "in.g192", sparseInput);
  }
  std::vector<std::string> argv = {kExe};
  for (std::size_t k = 0; k < row.args.size(); ++k) {
    argv.push_back(resolve(dir, row.args[k], k));
  }
  const test::ProcessResult result = test::runProcess(argv, options, streams);

  std::string err = row.err;
  for (std::size_t at; (at = err.find("DIR/")) != std::string::npos;) {
    err.replace(at, 4, dir.path.string() + "/");
  }
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.out, "");
  for (const auto& [name, content] : row.after) {
    if (content) {
      ASSERT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
      EXPECT_EQ(test::readFile(dir / name), *content) << name;
    } else {
      EXPECT_FALSE(test::fileExists(dir / name)) << name;
    }
  }
  for (const std::string& folder : row.folders) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / folder)) << folder;
    EXPECT_TRUE(std::filesystem::is_empty(dir / folder)) << folder;
  }
}

const std::vector<std::string> kArgs = {"p.txt", "in.g192", "out.rtp", "trace.txt", "1"};

std::map<std::string, std::string> inputs(const Run& run) {
  return {{"p.txt", "50\n"}, {"in.g192", run.input}};
}

// `files`, with earlier outputs of both names present.
std::map<std::string, std::string> besideOld(std::map<std::string, std::string> files) {
  files["out.rtp"] = kKept;
  files["trace.txt"] = kKept;
  return files;
}

std::map<std::string, std::string> inputsBesideOld(const Run& run) {
  return besideOld(inputs(run));
}

const std::map<std::string, std::optional<std::string>> kOldKept = {{"out.rtp", kKept},
                                                                    {"trace.txt", kKept}};

TEST(RtpsimFaults, FullDevices) {
  if (!test::fileExists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  const Row rows[] = {
      {"small trace on a full device, no output",
       inputs(kSmall),
       {},
       {"p.txt", "in.g192", "out.rtp", "/dev/full", "1"},
       "Failed to write trace file: /dev/full\n",
       {{"out.rtp", std::nullopt}}},
      {"large trace on a full device, no output",
       inputs(large()),
       {},
       {"p.txt", "in.g192", "out.rtp", "/dev/full", "1"},
       "Failed to write trace file: /dev/full\n",
       {{"out.rtp", std::nullopt}}},
      {"large trace on a full device, old output kept",
       {{"p.txt", "50\n"}, {"in.g192", large().input}, {"out.rtp", kKept}},
       {},
       {"p.txt", "in.g192", "out.rtp", "/dev/full", "1"},
       "Failed to write trace file: /dev/full\n",
       {{"out.rtp", kKept}}},
      {"small output on a full device, trace complete",
       inputs(kSmall),
       {},
       {"p.txt", "in.g192", "/dev/full", "trace.txt", "1"},
       "Failed to write output file: /dev/full\n",
       {{"trace.txt", kSmall.trace}}},
      {"large output on a full device, trace complete",
       inputs(large()),
       {},
       {"p.txt", "in.g192", "/dev/full", "trace.txt", "1"},
       "Failed to write output file: /dev/full\n",
       {{"trace.txt", large().trace}}},
  };
  for (const Row& row : rows) {
    runRow(row);
  }
}

TEST(RtpsimFaults, PathsNamingFoldersOrInMissingFolders) {
  const Row rows[] = {
      {"profile is a folder",
       inputsBesideOld(kSmall),
       {"sub"},
       {"sub", "in.g192", "out.rtp", "trace.txt", "1"},
       "Failed to open delay and error profile: DIR/sub\n",
       kOldKept},
      {"profile in a missing folder",
       inputsBesideOld(kSmall),
       {},
       {"none/p.txt", "in.g192", "out.rtp", "trace.txt", "1"},
       "Failed to open delay and error profile: DIR/none/p.txt\n",
       kOldKept},
      {"input is a folder",
       inputsBesideOld(kSmall),
       {"sub"},
       {"p.txt", "sub", "out.rtp", "trace.txt", "1"},
       "Failed to open G.192 input bitstream: DIR/sub\n",
       kOldKept},
      {"input in a missing folder",
       inputsBesideOld(kSmall),
       {},
       {"p.txt", "none/in.g192", "out.rtp", "trace.txt", "1"},
       "Failed to open G.192 input bitstream: DIR/none/in.g192\n",
       kOldKept},
      {"trace is a folder, old output kept",
       {{"p.txt", "50\n"}, {"in.g192", kSmall.input}, {"out.rtp", kKept}},
       {"sub"},
       {"p.txt", "in.g192", "out.rtp", "sub", "1"},
       "Failed to open trace file: DIR/sub\n",
       {{"out.rtp", kKept}}},
      {"trace in a missing folder, no output",
       inputs(kSmall),
       {},
       {"p.txt", "in.g192", "out.rtp", "none/trace.txt", "1"},
       "Failed to open trace file: DIR/none/trace.txt\n",
       {{"out.rtp", std::nullopt}, {"none", std::nullopt}}},
      {"output is a folder, trace complete",
       inputs(large()),
       {"sub"},
       {"p.txt", "in.g192", "sub", "trace.txt", "1"},
       "Failed to open RTP/G.192 output bitstream: DIR/sub\n",
       {{"trace.txt", large().trace}}},
      {"output in a missing folder, trace complete",
       inputs(kSmall),
       {},
       {"p.txt", "in.g192", "none/out.rtp", "trace.txt", "1"},
       "Failed to open RTP/G.192 output bitstream: DIR/none/out.rtp\n",
       {{"trace.txt", kSmall.trace}, {"none", std::nullopt}}},
  };
  for (const Row& row : rows) {
    runRow(row);
  }
}

TEST(RtpsimFaults, EarlyFailuresLeaveOldOutputs) {
  const Row rows[] = {
      {"too few arguments",
       inputsBesideOld(kSmall),
       {},
       {"p.txt", "in.g192", "out.rtp", "trace.txt"},
       test::rtpsimUsage(kExe),
       kOldKept},
      {"frames per packet out of range",
       inputsBesideOld(kSmall),
       {},
       {"p.txt", "in.g192", "out.rtp", "trace.txt", "3"},
       "Unexpected number of frames per packet: 3\n",
       kOldKept},
      {"profile without a number",
       besideOld({{"p.txt", "none\n"}, {"in.g192", kSmall.input}}),
       {},
       kArgs,
       "Failed to parse delay and error profile - file empty: DIR/p.txt\n",
       kOldKept},
      {"input with a bad frame after a large good part",
       besideOld({{"p.txt", "50\n"}, {"in.g192", large().input + std::string("\x20\x6B\0\0", 4)}}),
       {},
       kArgs,
       "Invalid input bitstream: wrong G192 sync word\n",
       kOldKept},
  };
  for (const Row& row : rows) {
    runRow(row);
  }
}

// Outputs that name an input, or one file twice, are refused once both
// inputs are read, before anything is opened for writing: by the same path,
// through a hard link or a symbolic link, or as names of one file not there
// yet.
TEST(RtpsimFaults, OutputsThatNameAnInputOrEachOther) {
  struct Link {
    const char* name;
    const char* target;
    bool symbolic;
  };
  struct SameFileRow {
    Row row;
    std::vector<Link> links;
  };
  const std::string profileKept = "50\n";
  const std::map<std::string, std::optional<std::string>> inputsKept = {
      {"p.txt", profileKept}, {"in.g192", kSmall.input}, {"out.rtp", kKept}, {"trace.txt", kKept}};
  const SameFileRow rows[] = {
      {{"trace is the input",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "out.rtp", "in.g192", "1"},
        "Trace file is an input file: DIR/in.g192\n",
        inputsKept},
       {}},
      {{"trace is the profile through a hard link",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "out.rtp", "p-link.txt", "1"},
        "Trace file is an input file: DIR/p-link.txt\n",
        inputsKept},
       {{"p-link.txt", "p.txt", false}}},
      {{"output is the input",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "in.g192", "trace.txt", "1"},
        "RTP/G.192 output bitstream is an input file: DIR/in.g192\n",
        inputsKept},
       {}},
      {{"output is the input through a symbolic link",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "in-link.g192", "trace.txt", "1"},
        "RTP/G.192 output bitstream is an input file: DIR/in-link.g192\n",
        inputsKept},
       {{"in-link.g192", "in.g192", true}}},
      {{"output is the profile through a hard link",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "p-link.txt", "trace.txt", "1"},
        "RTP/G.192 output bitstream is an input file: DIR/p-link.txt\n",
        inputsKept},
       {{"p-link.txt", "p.txt", false}}},
      {{"trace and output by one path",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "trace.txt", "trace.txt", "1"},
        "Trace file and RTP/G.192 output bitstream are the same file: DIR/trace.txt\n",
        inputsKept},
       {}},
      {{"trace and output through a hard link",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "out-link.rtp", "out.rtp", "1"},
        "Trace file and RTP/G.192 output bitstream are the same file: DIR/out.rtp\n",
        inputsKept},
       {{"out-link.rtp", "out.rtp", false}}},
      {{"trace and output through a symbolic link",
        inputsBesideOld(kSmall),
        {},
        {"p.txt", "in.g192", "out.rtp", "out-link.rtp", "1"},
        "Trace file and RTP/G.192 output bitstream are the same file: DIR/out-link.rtp\n",
        inputsKept},
       {{"out-link.rtp", "out.rtp", true}}},
      {{"trace and output, one new file by two names",
        inputs(kSmall),
        {"sub"},
        {"p.txt", "in.g192", "sub/../new", "./new", "1"},
        "Trace file and RTP/G.192 output bitstream are the same file: DIR/./new\n",
        {{"new", std::nullopt}}},
       {}},
      {{"trace through a dangling symbolic link to the output's name",
        inputs(kSmall),
        {},
        {"p.txt", "in.g192", "new.rtp", "dangling", "1"},
        "Trace file and RTP/G.192 output bitstream are the same file: DIR/dangling\n",
        {{"new.rtp", std::nullopt}}},
       {{"dangling", "new.rtp", true}}},
  };
  for (const SameFileRow& r : rows) {
    runRow(r.row, {}, {}, 0, [&r](const test::TempDir& dir) {
      for (const Link& link : r.links) {
        if (link.symbolic) {
          std::filesystem::create_symlink(link.target, dir / link.name);
        } else {
          std::filesystem::create_hard_link(dir / link.target, dir / link.name);
        }
      }
    });
  }
}

// Character devices are never refused: /dev/null takes both outputs.
TEST(RtpsimFaults, NullDeviceTakesBothOutputs) {
  test::TempDir dir;
  test::writeFile(dir / "p.txt", "50\n");
  test::writeFile(dir / "in.g192", large().input);
  const test::ProcessResult result =
      test::runProcess({kExe, dir / "p.txt", dir / "in.g192", "/dev/null", "/dev/null", "1"});
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

// Writing to a pipe whose reader has gone, or past the file size limit,
// fails with the writer's message instead of a signal.
TEST(RtpsimFaults, ClosedPipesAndFileSizeLimits) {
  {
    SCOPED_TRACE("packet file on a pipe closed after one byte");
    test::TempDir dir;
    test::writeFile(dir / "p.txt", "50\n");
    test::writeFile(dir / "in.g192", large().input);
    test::ChildStreams streams;
    streams.stdoutPipeBytes = 1;
    const test::ProcessResult result = test::runProcess(
        {kExe, dir / "p.txt", dir / "in.g192", "/dev/stdout", dir / "trace.txt", "1"}, {}, streams);
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.err, "Failed to write output file: /dev/stdout\n");
    EXPECT_EQ(result.out, large().output.substr(0, 1));
    EXPECT_EQ(test::readFile(dir / "trace.txt"), large().trace);
  }
  // The limit lies between the trace's size and the packet file's, or below
  // both.
  ASSERT_LT(large().trace.size(), std::size_t{200'000});
  ASSERT_GT(large().output.size(), std::size_t{200'000});
  const Row rows[] = {
      {"packet file past the file size limit, trace complete",
       inputs(large()),
       {},
       kArgs,
       "Failed to write output file: DIR/out.rtp\n",
       {{"trace.txt", large().trace}, {"out.rtp", large().output.substr(0, 200'000)}}},
      {"trace past the file size limit, no output",
       inputs(large()),
       {},
       kArgs,
       "Failed to write trace file: DIR/trace.txt\n",
       {{"trace.txt", large().trace.substr(0, 100'000)}, {"out.rtp", std::nullopt}}},
  };
  for (std::size_t k = 0; k < 2; ++k) {
    test::ChildStreams streams;
    streams.fileSize = k == 0 ? 200'000 : 100'000;
    runRow(rows[k], {}, streams);
  }
}

// An input that cannot be read twice is checked as it comes: a bad header
// on a pipe that stays open fails at once.
TEST(RtpsimFaults, BadHeaderOnAnOpenPipeFailsAtOnce) {
  const Row rows[] = {
      {"wrong sync word",
       besideOld({{"p.txt", "50\n"}}),
       {},
       {"p.txt", "/dev/stdin", "out.rtp", "trace.txt", "1"},
       "Invalid input bitstream: wrong G192 sync word\n",
       kOldKept},
      {"frame too large after a good frame",
       besideOld({{"p.txt", "50\n"}}),
       {},
       {"p.txt", "/dev/stdin", "out.rtp", "trace.txt", "1"},
       "Frame is too large: size=10001\n",
       kOldKept},
  };
  const std::string bytes[] = {std::string("\x20\x6B\x00\x00", 4),
                               kSmall.input + std::string("\x21\x6B\x11\x27", 4)};
  for (std::size_t k = 0; k < 2; ++k) {
    test::ChildStreams streams;
    streams.stdinData = bytes[k];
    streams.stdinStaysOpen = true;
    runRow(rows[k], {}, streams);
  }
}

// The child's address space is limited, which AddressSanitizer's shadow
// memory does not fit.
TEST(RtpsimFaults, InputsLargerThanTheMemoryAllowed) {
  if (test::underAddressSanitizer()) {
    GTEST_SKIP() << "address space limits do not fit AddressSanitizer";
  }
  constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
  // 20 million entries take 80 MB as numbers, more than the whole limit.
  std::string manyEntries;
  manyEntries.reserve(40'000'000);
  for (int k = 0; k < 20'000'000; ++k) {
    manyEntries += "0\n";
  }
  // 32 MB of empty frames fit as bytes, but not with their frame list (8
  // million entries of at least 8 bytes each), which an input read only
  // once needs.
  std::string manyEmptyFrames;
  const std::string empty = test::g192FrameOfSize(0);
  for (int k = 0; k < 8'000'000; ++k) {
    manyEmptyFrames += empty;
  }
  // 64 MB of the largest frames, all of them still in flight at the end of
  // the stream: their copies outgrow the limit while the packet file is
  // written, after the trace is complete. Their words are soft values,
  // which the frames in flight keep as they are (hard bits would be packed).
  std::string largeFrames;
  std::string largeTrace = kTraceHeader;
  for (std::uint32_t k = 0; k < 3200; ++k) {
    std::vector<std::uint16_t> softWords(kLargestWords);
    for (std::size_t w = 0; w < softWords.size(); ++w) {
      softWords[w] = static_cast<std::uint16_t>(0x0040 + (w + k) % 64);
    }
    largeFrames += test::g192Frame(softWords);
    largeTrace += std::to_string(k) + ";" + std::to_string(k) + ";" + std::to_string(20 * k) + ";" +
                  std::to_string(100'000'000 + 20 * k) + ";1250\n";
  }
  struct MemoryRow {
    Row row;
    std::uintmax_t sparseInput;
    std::optional<std::string> stdinData;
  };
  const MemoryRow rows[] = {
      {{"profile of more entries than fit",
        besideOld({{"p.txt", manyEntries}, {"in.g192", kSmall.input}}),
        {},
        kArgs,
        "Out of memory loading delay and error profile: DIR/p.txt\n",
        kOldKept},
       0,
       std::nullopt},
      // A regular input is never held whole: its first header fails.
      {{"zero-filled input file larger than the limit",
        besideOld({{"p.txt", "50\n"}}),
        {},
        kArgs,
        "Invalid input bitstream: wrong G192 sync word\n",
        kOldKept},
       std::uintmax_t{1} << 30,
       std::nullopt},
      {{"piped input of more frames than fit",
        besideOld({{"p.txt", "50\n"}}),
        {},
        {"p.txt", "/dev/stdin", "out.rtp", "trace.txt", "1"},
        "Out of memory loading G.192 input bitstream: /dev/stdin\n",
        kOldKept},
       0,
       manyEmptyFrames},
      {{"frames in flight outgrow the limit, trace complete",
        besideOld({{"p.txt", "100000000\n"}, {"in.g192", largeFrames}}),
        {},
        kArgs,
        "Out of memory writing RTP/G.192 output bitstream: DIR/out.rtp\n",
        {{"trace.txt", largeTrace}}},
       0,
       std::nullopt},
  };
  for (const MemoryRow& r : rows) {
    test::RunOptions options;
    options.addressSpace = kLimit;
    test::ChildStreams streams;
    streams.stdinData = r.stdinData;
    runRow(r.row, options, streams, r.sparseInput);
  }
}

}  // namespace
}  // namespace rtpsim
