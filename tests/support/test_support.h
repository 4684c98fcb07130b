// Helpers shared by the tests: temporary folders, whole-file reads and
// writes, building G.192 frames, and running a built program as a child
// process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rtpsim::test {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
struct TempDir {
  std::filesystem::path path;

  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// The names of the entries of a folder.
std::set<std::string> filesIn(const std::filesystem::path& folder);
inline std::set<std::string> filesIn(const TempDir& dir) {
  return filesIn(dir.path);
}

// The process's umask, left as it is.
unsigned currentUmask();

// One G.192 frame: sync word 0x6B21, the word count, the words, all
// little-endian.
std::string g192Frame(const std::vector<std::uint16_t>& words);
// A frame of `n` words, word k being 0x007F or 0x0081 as bit k of `pattern`
// (a deterministic mix of soft bits).
std::string g192FrameOfSize(std::size_t n, std::uint32_t pattern = 0x5A5A5A5Au);

// The packet file record of a frame given as its G.192 bytes (sync word,
// word count, words); `lengthField` and `headerWord` default to what a good
// record holds.
std::string packetRecord(std::uint32_t rcvTime, std::uint16_t seq, std::uint32_t ts,
                         const std::string& frame, std::int64_t lengthField = -1,
                         std::uint16_t headerWord = 22);

// The seven lines of rtpsim's usage text, as it prints them when invoked as
// `program`.
std::string rtpsimUsage(const std::string& program);

struct ProcessResult {
  int exitStatus = -1;  // the status as the shell sees it, or -1 after a signal
  int termSignal = 0;   // the signal that ended the child, or 0
  std::string out;      // everything the child wrote to standard output
  std::string err;      // everything the child wrote to standard error
};

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Returns true when `user` may run the program at `path`: each folder on
// the way searchable and the file executable to that user. A clone in a
// private folder (mktemp -d makes one of mode 0700) is out of the reach of
// any user but its owner, so a test that runs a program as another user
// must skip there.
bool userCanRun(const User& user, const std::string& path);

struct RunOptions {
  std::string workDir;                        // the child's working folder, if set
  std::optional<std::uint64_t> addressSpace;  // RLIMIT_AS for the child, in bytes
  std::optional<User> user{};                 // the child's user and group (as root)
  // For startProcess: descriptors the child gets as its standard input and
  // output in place of /dev/null and a file (`out` is then empty); -1: those.
  int stdinFd = -1;
  int stdoutFd = -1;
};

// The child's standard streams and file size limit.
struct ChildStreams {
  std::optional<std::uint64_t> fileSize;  // RLIMIT_FSIZE for the child, in bytes
  // Standard input: /dev/null, or a pipe that carries these bytes and is
  // then closed, or kept open until the child ends.
  std::optional<std::string> stdinData;
  bool stdinStaysOpen = false;
  // Standard output: a file, or a pipe of which this many bytes are read
  // before it is closed (they end up in `out`).
  std::optional<std::size_t> stdoutPipeBytes;
};

// Runs `argv` (argv[0] is the program's path) and waits for it. A child that
// runs longer than a minute is ended by SIGALRM.
ProcessResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {},
                         const ChildStreams& streams = {});

// The full path of `program` in a folder of PATH, or "" when there is none
// (a test of a client that is missing skips).
std::string findOnPath(const std::string& program);

// The entries of a delay and error profile: the whitespace-separated
// numbers of `text`, up to the first that does not read.
std::vector<std::int32_t> profileEntries(const std::string& text);

// A program running in the background, its standard output and error
// going to files. One never waited for is killed with it.
struct Background {
  pid_t pid = -1;
  std::unique_ptr<TempDir> capture = std::make_unique<TempDir>();

  Background() = default;
  Background(Background&& other) noexcept;
  Background& operator=(Background&& other) noexcept;
  ~Background();
};

// Starts `argv` as runProcess does, without waiting for it.
Background startProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Waits for the program, killing it after `limitMs` (the result then says
// SIGKILL), and collects what it wrote.
ProcessResult waitProcess(Background& process, int limitMs);

// Waits until a change made now gives the file at `path` another change
// time than it has: the system stamps files from a clock that moves in
// ticks of a few milliseconds, and a test runs faster than that.
void waitForClockTick(const std::string& path);

// True when the test binary itself runs under AddressSanitizer, whose shadow
// memory does not fit a limited address space.
bool underAddressSanitizer();

}  // namespace rtpsim::test
