// End to end under faults of the machine and the file system: full devices,
// paths that name folders or lie in missing folders, inputs larger than the
// memory the process may use, and early failures beside existing outputs.
// Every row checks the exit status, the one message line, that standard
// output stays empty, and which files and folders exist with what content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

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

// Writing to a pipe whose reader has gone fails with the writer's message
// instead of a signal (past the file size limit: OlderOutputs).
TEST(RtpsimFaults, ClosedPipe) {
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

// Older outputs beside a run: what a failed stage leaves, and how each kind
// of target is written. The outputs are o/out.rtp and o/trace.txt; o/ and
// the older files in it are made as each row says.

// How a row makes the run fail, if it does.
enum class Fault {
  none,
  fileSizeLimit,    // ulimit -f of `size` bytes
  smallFileSystem,  // o/ a tmpfs of `size` bytes, in a private mount namespace
  // A data word of the input changed once the trace is complete, its
  // modification time put back (as touch -d would); the trace goes into a
  // FIFO, from which the test holds back the trace's end meanwhile.
  inputChanged,
  // SIGTERM once the trace is in place and the packet file's temporary file
  // exists.
  terminated,
};

struct OlderRow {
  const char* name = "";
  Fault fault = Fault::none;
  std::uint64_t size = 0;
  mode_t folderMode = 0755;
  mode_t outMode = 0640;
  mode_t traceMode = 0640;
  // Run as a user other than root, who owns o/ and the older files (or, with
  // `filesOfRoot`, root does); as the tests' own user where that is not root.
  bool asOtherUser = false;
  bool filesOfRoot = false;
  // What the run must give.
  int exitStatus = 0;
  int termSignal = 0;
  std::string err{};  // "DIR/" stands for the folder
  bool newTrace = true;
  bool newOutput = true;
  bool straight = false;  // written into the older files themselves (their inodes)
};

// What a row left; `reason` says why it could not run here.
struct Seen {
  std::string reason{};
  int exitStatus = -1;
  int termSignal = 0;
  std::string err{};
  std::string files{};  // the names in o/
  std::string trace{};  // the trace file's bytes, or what the FIFO's reader got
  std::string output{};
  mode_t outMode = 0;
  mode_t traceMode = 0;
  bool sameFiles = false;  // both outputs are the inodes they were
};

// Seen as bytes and back, to come out of a namespace's child process.
std::string seenBytes(const Seen& seen) {
  std::string bytes;
  for (const std::string& field :
       {seen.reason, std::to_string(seen.exitStatus), std::to_string(seen.termSignal), seen.err,
        seen.files, seen.trace, seen.output, std::to_string(seen.outMode),
        std::to_string(seen.traceMode), std::to_string(seen.sameFiles ? 1 : 0)}) {
    bytes += std::to_string(field.size()) + ":" + field;
  }
  return bytes;
}

Seen seenFrom(const std::string& bytes) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t colon = bytes.find(':', at);
    const std::size_t size = std::stoul(bytes.substr(at, colon - at));
    fields.push_back(bytes.substr(colon + 1, size));
    at = colon + 1 + size;
  }
  if (fields.size() != 10) {
    return Seen{"the namespace's child process gave no result"};
  }
  return Seen{fields[0],
              std::stoi(fields[1]),
              std::stoi(fields[2]),
              fields[3],
              fields[4],
              fields[5],
              fields[6],
              static_cast<mode_t>(std::stoul(fields[7])),
              static_cast<mode_t>(std::stoul(fields[8])),
              fields[9] == "1"};
}

// A run whose packet file stage takes long enough to be interrupted.
const Run& huge() {
  static const Run run = steadyRun(60'000);
  return run;
}

const Run& runOf(const OlderRow& row) {
  return row.fault == Fault::terminated ? huge() : large();
}

// A user other than root for rows that must not run as root, whom modes do
// not stop; none when the tests run as another user already.
std::optional<test::User> otherUser() {
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  const passwd* nobody = ::getpwnam("nobody");
  return nobody == nullptr ? std::nullopt
                           : std::optional<test::User>(test::User{nobody->pw_uid, nobody->pw_gid});
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : " ") + name;
  }
  return text;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Reads the FIFO `fd` until `keep` bytes are left of the `size` it will
// carry (all of it for 0).
void readFifo(int fd, std::string& got, std::size_t size, std::size_t keep) {
  char buffer[65536];
  while (got.size() + keep < size || keep == 0) {
    const std::size_t want = keep == 0 ? sizeof buffer : size - keep - got.size();
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want));
    if (n <= 0) {
      return;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Flips a data word of the input once the clock has moved on, and puts its
// modification time back: its size and frame headers stay.
void changeDataWord(const std::string& path) {
  test::waitForClockTick(path);
  struct stat before {};
  ::stat(path.c_str(), &before);
  std::string bytes = test::readFile(path);
  bytes[10] = bytes[10] == 0x7F ? char{-127} : char{0x7F};
  test::writeFile(path, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

Seen runOlderRow(const OlderRow& row, const test::TempDir& dir,
                 const std::optional<test::User>& user) {
  const Run& run = runOf(row);
  const std::string o = dir / "o";
  const std::string out = o + "/out.rtp";
  const std::string trace = o + "/trace.txt";
  std::filesystem::create_directory(o);
  if (row.fault == Fault::smallFileSystem &&
      ::mount("tmpfs", o.c_str(), "tmpfs", MS_NOSUID,
              ("size=" + std::to_string(row.size)).c_str()) != 0) {
    return Seen{std::string("cannot mount a tmpfs: ") + std::strerror(errno)};
  }
  test::writeFile(dir / "p.txt", "50\n");
  test::writeFile(dir / "in.g192", run.input);
  test::writeFile(out, kKept);
  if (row.fault == Fault::inputChanged) {
    ::mkfifo(trace.c_str(), row.traceMode);
  } else {
    test::writeFile(trace, kKept);
  }
  for (const std::string& path : {dir / "p.txt", dir / "in.g192"}) {
    ::chmod(path.c_str(), 0644);
  }
  ::chmod(dir.path.c_str(), 0755);
  ::chmod(out.c_str(), row.outMode);
  ::chmod(trace.c_str(), row.traceMode);
  if (user && !row.filesOfRoot) {
    for (const std::string& path : {o, out, trace}) {
      ::chown(path.c_str(), user->uid, user->gid);
    }
  }
  ::chmod(o.c_str(), row.folderMode);
  const ino_t outBefore = inodeOf(out);
  const ino_t traceBefore = inodeOf(trace);

  const std::vector<std::string> argv = {kExe, dir / "p.txt", dir / "in.g192", out, trace, "1"};
  test::RunOptions options;
  options.user = user;
  test::ProcessResult result;
  Seen seen;
  if (row.fault == Fault::inputChanged) {
    test::Background process = test::startProcess(argv, options);
    const int fd = ::open(trace.c_str(), O_RDONLY | O_CLOEXEC);
    // More than the pipe holds stays unread: rtpsim is still writing the
    // trace, before its second read.
    const auto held = static_cast<std::size_t>(::fcntl(fd, F_GETPIPE_SZ)) + 1;
    readFifo(fd, seen.trace, run.trace.size(), held);
    changeDataWord(dir / "in.g192");
    readFifo(fd, seen.trace, run.trace.size(), 0);
    ::close(fd);
    result = test::waitProcess(process, 30'000);
  } else if (row.fault == Fault::terminated) {
    test::Background process = test::startProcess(argv, options);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto staged = [&] {
      const std::set<std::string> names = test::filesIn(o);
      return std::any_of(names.begin(), names.end(),
                         [](const std::string& name) { return name.starts_with(".rtpsim-"); });
    };
    while ((inodeOf(trace) == traceBefore || !staged()) && std::chrono::steady_clock::now() < end) {
      ::usleep(100);
    }
    ::kill(process.pid, SIGTERM);
    result = test::waitProcess(process, 30'000);
  } else {
    test::ChildStreams streams;
    if (row.fault == Fault::fileSizeLimit) {
      streams.fileSize = row.size;
    }
    result = test::runProcess(argv, options, streams);
  }
  seen.exitStatus = result.exitStatus;
  seen.termSignal = result.termSignal;
  seen.err = result.err + result.out;
  seen.files = joined(test::filesIn(o));
  if (row.fault != Fault::inputChanged) {
    seen.trace = test::readFile(trace);
  }
  seen.output = test::readFile(out);
  struct stat st {};
  seen.outMode = ::stat(out.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  seen.traceMode = ::stat(trace.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  seen.sameFiles = inodeOf(out) == outBefore && inodeOf(trace) == traceBefore;
  return seen;
}

// runOlderRow in a child process with a mount namespace of its own, whose
// mounts are private, so that nothing it mounts reaches the machine.
Seen runOlderRowInNamespace(const OlderRow& row, const test::TempDir& dir) {
  const std::string result = dir / "seen";
  const pid_t pid = ::fork();
  if (pid == 0) {
    Seen seen;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      seen.reason = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    } else {
      seen = runOlderRow(row, dir, std::nullopt);
    }
    test::writeFile(result, seenBytes(seen));
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  return seenFrom(test::readFile(result));
}

TEST(RtpsimFaults, OlderOutputs) {
  const OlderRow rows[] = {
      {.name = "a run that succeeds: the same bytes, the older files' modes"},
      {.name = "trace past the file size limit",
       .fault = Fault::fileSizeLimit,
       .size = 100'000,
       .exitStatus = 255,
       .err = "Failed to write trace file: DIR/o/trace.txt\n",
       .newTrace = false,
       .newOutput = false},
      {.name = "packet file past the file size limit",
       .fault = Fault::fileSizeLimit,
       .size = 200'000,
       .exitStatus = 255,
       .err = "Failed to write output file: DIR/o/out.rtp\n",
       .newOutput = false},
      {.name = "trace on a full file system",
       .fault = Fault::smallFileSystem,
       .size = 64 << 10,
       .exitStatus = 255,
       .err = "Failed to write trace file: DIR/o/trace.txt\n",
       .newTrace = false,
       .newOutput = false},
      {.name = "packet file on a full file system",
       .fault = Fault::smallFileSystem,
       .size = 512 << 10,
       .exitStatus = 255,
       .err = "Failed to write output file: DIR/o/out.rtp\n",
       .newOutput = false},
      {.name = "input's data changed with its modification time put back",
       .fault = Fault::inputChanged,
       .exitStatus = 255,
       .err = "G.192 input bitstream changed during the run: DIR/in.g192\n",
       .newOutput = false},
      {.name = "terminated while the packet file is written",
       .fault = Fault::terminated,
       .exitStatus = -1,
       .termSignal = SIGTERM,
       .newOutput = false},
      {.name = "read-only packet file, refused",
       .outMode = 0444,
       .asOtherUser = true,
       .exitStatus = 255,
       .err = "Failed to open RTP/G.192 output bitstream: DIR/o/out.rtp\n",
       .newOutput = false},
      {.name = "folder that cannot take a new file: written straight",
       .folderMode = 0555,
       .asOtherUser = true,
       .straight = true},
      {.name = "another user's files in a sticky folder: written straight",
       .folderMode = 01777,
       .outMode = 0666,
       .traceMode = 0666,
       .asOtherUser = true,
       .filesOfRoot = true,
       .straight = true},
  };
  for (const OlderRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const std::optional<test::User> user = row.asOtherUser ? otherUser() : std::nullopt;
    Seen seen;
    if (row.asOtherUser && !user && ::geteuid() == 0) {
      seen.reason = "no user nobody to run as";
    } else if (user && !test::userCanRun(*user, kExe)) {
      seen.reason = "nobody cannot reach " + kExe + " (a private folder on the way)";
    } else if (row.filesOfRoot && !user) {
      seen.reason = "only root can give the files to another user";
    } else if (row.fault == Fault::smallFileSystem) {
      seen = runOlderRowInNamespace(row, dir);
    } else {
      seen = runOlderRow(row, dir, user);
    }
    if (!seen.reason.empty()) {
      std::cout << "skipped \"" << row.name << "\": " << seen.reason << "\n";
      continue;
    }
    std::string err = row.err;
    if (const std::size_t at = err.find("DIR/"); at != std::string::npos) {
      err.replace(at, 4, dir.path.string() + "/");
    }
    const auto& run = runOf(row);
    EXPECT_EQ(seen.exitStatus, row.exitStatus);
    EXPECT_EQ(seen.termSignal, row.termSignal);
    EXPECT_EQ(seen.err, err);
    EXPECT_EQ(seen.files, "out.rtp trace.txt");
    const std::string& trace = row.newTrace ? run.trace : kKept;
    const std::string& output = row.newOutput ? run.output : kKept;
    EXPECT_TRUE(seen.trace == trace)
        << seen.trace.size() << " bytes, " << trace.size() << " expected";
    EXPECT_TRUE(seen.output == output)
        << seen.output.size() << " bytes, " << output.size() << " expected";
    EXPECT_EQ(seen.outMode, row.outMode);
    EXPECT_EQ(seen.traceMode, row.traceMode);
    if (row.straight) {
      EXPECT_TRUE(seen.sameFiles);
    }
  }
}

}  // namespace
}  // namespace rtpsim
