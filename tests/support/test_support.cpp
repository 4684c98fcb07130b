/*
 * Gives the tests throwaway folders, whole-file access, hand-built G.192 and packet bytes, and
 * ways to run a program as a child. runProcess does a run in one call, while startProcess and
 * waitProcess split it so that a test can act on the running program. In both, the child passes
 * through setUpChild and then execs, and a failed step shows up as exit status 127. The parent
 * reads the capture files after reaping the child, so their folder must live until then.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace rtpsim::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "rtpsim-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The increment opens the folder the iterator stands on, so the rights must be added before
    // it. An error here is overwritten by the increment's own result and does not end the walk.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; fileExists
// tells them apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::set<std::string> filesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

unsigned currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string g192Frame(const std::vector<std::uint16_t>& words) {
  std::string bytes;
  auto put = [&bytes](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  put(0x6B21);
  put(static_cast<std::uint16_t>(words.size()));
  for (std::uint16_t w : words) {
    put(w);
  }
  return bytes;
}

std::string g192FrameOfSize(std::size_t n, std::uint32_t pattern) {
  std::vector<std::uint16_t> words(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The pattern repeats after 32 words, which also keeps the shift below the width of the type.
    // The default's low byte 0x5A, taken from bit 0 up, gives 7F 81 7F 81 81 7F 81 7F.
    words[k] = ((pattern >> (k % 32)) & 1U) != 0 ? 0x0081 : 0x007F;
  }
  return g192Frame(words);
}

std::string packetRecord(std::uint32_t rcvTime, std::uint16_t seq, std::uint32_t ts,
                         const std::string& frame, std::int64_t lengthField,
                         std::uint16_t headerWord) {
  // The word count is read back from bytes 2 and 3, low byte first: 08 01 is 264, which makes the
  // default length 278. The casts keep a byte of 0x80 or more from turning negative where char is
  // signed. A frame under 4 bytes counts as 0 words.
  const auto n = static_cast<std::uint32_t>(frame.size() < 4
                                                ? 0
                                                : static_cast<unsigned char>(frame[2]) |
                                                      (static_cast<unsigned char>(frame[3]) << 8));
  const auto length = lengthField < 0 ? n + 14 : static_cast<std::uint32_t>(lengthField);
  std::string r;
  for (std::uint32_t v : {length, rcvTime}) {
    for (int i = 0; i < 4; ++i) {
      r.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
  }
  // The byte order changes after this word: length, rcvTime and this word go low byte first, seq
  // and ts high byte first, so seq 1 is 00 01.
  r.push_back(static_cast<char>(headerWord & 0xFF));
  r.push_back(static_cast<char>(headerWord >> 8));
  r.push_back(static_cast<char>(seq >> 8));
  r.push_back(static_cast<char>(seq & 0xFF));
  for (int i = 3; i >= 0; --i) {
    r.push_back(static_cast<char>((ts >> (8 * i)) & 0xFF));
  }
  r += std::string(4, '\0');
  return r + frame;
}

std::string rtpsimUsage(const std::string& program) {
  return "Usage: " + program +
         " profile input output trace nFramesPerPacket [offset]\n"
         "  profile:          delay and error profile\n"
         "  input:            G.192 input bitstream file name\n"
         "  output:           RTP/G.192 output file name\n"
         "  trace:            trace output file name\n"
         "  nFramesPerPacket: number of frames per packet (1, 2)\n"
         "  offset:           shift/offset in delay and error profile in frames (default: 0)\n";
}

namespace {

// Writes all of `data` to `fd`, giving up when the reader has gone.
void writeAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// In a forked child: `in` and `out` as standard input and output, standard
// error into the file `errPath`, then the folder and the address-space
// limit of `options`. False when any of it fails.
bool setUpChild(int in, int out, const std::string& errPath, const RunOptions& options) {
  // Opened before the change of user: mkdtemp makes the capture folder with mode 0700, so a child
  // that had already become another user could not create the file.
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0) {
    return false;
  }
  if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) {
    return false;
  }
  if (options.addressSpace) {
    const rlimit limit{*options.addressSpace, *options.addressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      return false;
    }
  }
  // Groups first, user last: once the user is no longer root, the process may not change its
  // groups.
  if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 ||
                       ::setuid(options.user->uid) != 0)) {
    return false;
  }
  return true;
}

void killChild(pid_t& pid) {
  // The check matters because kill with -1 would signal every process the test may signal. The
  // wait reaps the child, and the reset makes a second call do nothing.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

}  // namespace

bool userCanRun(const User& user, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Done in a child because giving up root cannot be undone. access judges by the real user,
    // which setuid called as root changes along with the effective one.
    const bool can = ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 &&
                     ::setuid(user.uid) == 0 && ::access(path.c_str(), X_OK) == 0;
    ::_exit(can ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const RunOptions& options,
                         const ChildStreams& streams) {
  TempDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  // Writes to a pipe whose reader has gone must fail here, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  // Without O_CLOEXEC the program would inherit the write end of its own standard input and never
  // see end of file there.
  if ((streams.stdinData && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (streams.stdoutPipeBytes && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the program would not end on SIGPIPE as it
    // does by default.
    std::signal(SIGPIPE, SIG_DFL);
    const int in = streams.stdinData ? inPipe[0] : ::open("/dev/null", O_RDONLY);
    const int out = streams.stdoutPipeBytes
                        ? outPipe[1]
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!setUpChild(in, out, errPath, options)) {
      ::_exit(127);
    }
    if (streams.fileSize) {
      const rlimit limit{*streams.fileSize, *streams.fileSize};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(127);
      }
    }
    // The alarm outlives exec: a child that hangs is ended.
    ::alarm(60);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ProcessResult result;
  std::thread feeder;
  if (streams.stdinData) {
    ::close(inPipe[0]);
    // A pipe holds a limited amount. Were the test to write all the input first, it could block
    // while the program blocks on output that is not being read.
    feeder = std::thread([&] {
      writeAll(inPipe[1], *streams.stdinData);
      if (!streams.stdinStaysOpen) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
      }
    });
  }
  if (streams.stdoutPipeBytes) {
    ::close(outPipe[1]);
    std::string bytes(*streams.stdoutPipeBytes, '\0');
    std::size_t got = 0;
    // Ends at the wanted count or at end of file, which can come because the test closed its own
    // write end above. A program that writes 4 bytes where 10 were asked for leaves 4 in out; with
    // 0 asked for, nothing is read.
    while (got < bytes.size()) {
      const ssize_t n = ::read(outPipe[0], bytes.data() + got, bytes.size() - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    result.out = bytes;
    ::close(outPipe[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // Joined after the child has ended, when a write still blocked fails for want of a reader. It
  // must come before the check of inPipe[1], which the thread may set.
  if (feeder.joinable()) {
    feeder.join();
  }
  if (inPipe[1] >= 0 && streams.stdinData) {
    ::close(inPipe[1]);
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  if (!streams.stdoutPipeBytes) {
    result.out = readFile(outPath);
  }
  result.err = readFile(errPath);
  return result;
}

void waitForClockTick(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    throw std::runtime_error("cannot stat " + path);
  }
  // Beside the file, so that both are stamped by the same file system. The probe is written anew
  // until its change time differs. The name must be free, as the probe is overwritten and removed.
  const std::string probe = path + ".tick";
  struct stat now {};
  do {
    ::usleep(200);
    writeFile(probe, "");
    ::stat(probe.c_str(), &now);
  } while (now.st_ctim.tv_sec == file.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == file.st_ctim.tv_nsec);
  std::filesystem::remove(probe);
}

Background::Background(Background&& other) noexcept
    : pid(other.pid), capture(std::move(other.capture)) {
  // Leaves one owner of the child, so the destructor of other kills nothing. Its capture is null
  // afterwards, so other must not go to waitProcess.
  other.pid = -1;
}

Background& Background::operator=(Background&& other) noexcept {
  if (this != &other) {
    killChild(pid);
    pid = other.pid;
    capture = std::move(other.capture);
    other.pid = -1;
  }
  return *this;
}

Background::~Background() {
  // Runs before the members are destroyed, so the child has ended when its folder is removed.
  killChild(pid);
}

Background startProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  Background process;
  const std::string outPath = *process.capture / "stdout";
  const std::string errPath = *process.capture / "stderr";
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  process.pid = ::fork();
  if (process.pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (process.pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!setUpChild(options.stdinFd >= 0 ? options.stdinFd : ::open("/dev/null", O_RDONLY),
                    options.stdoutFd >= 0 ? options.stdoutFd : out, errPath, options)) {
      ::_exit(127);
    }
    // As a program started in the foreground, whatever this test was
    // started as: the tests send it these.
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return process;
}

ProcessResult waitProcess(Background& process, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child runs. It comes before the deadline check, so
    // a program that has already ended is reported with its own status even for a limit of 0.
    const pid_t done = ::waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(process.pid, SIGKILL);
      ::waitpid(process.pid, &status, 0);
      break;
    }
    ::usleep(2000);
  }
  // The child is reaped and the system may give its number to another process, which the
  // destructor must not kill.
  process.pid = -1;
  ProcessResult result;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  result.out = readFile(*process.capture / "stdout");
  result.err = readFile(*process.capture / "stderr");
  return result;
}

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "";
}

std::vector<std::int32_t> profileEntries(const std::string& text) {
  std::vector<std::int32_t> entries;
  std::istringstream in(text);
  // A number outside 32 bits ends the loop just as text does: 1 2 x 3 gives 1 and 2.
  for (std::int32_t e = 0; in >> e;) {
    entries.push_back(e);
  }
  return entries;
}

// GCC defines the macro, while Clang offers the feature test. The inner #if stays nested because a
// preprocessor without __has_feature cannot parse the call, even behind a defined check.
bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace rtpsim::test
