// Every kind of output target, given to each of the three companion
// programs: the exit status, the message, what the target holds afterwards,
// that a device, FIFO or link is still what it was, and that nothing else
// (no temporary file) is left in its folder. "-" into a closed pipe has its
// reading end closed before the program starts, so that the first write
// fails whatever the pipe's buffer holds.
//
// Targets that need a device node, a full file system or a read-only one are
// set up in a private mount namespace of a child process: a tmpfs over /dev
// holding nodes made here (null, full, and stdout as a link into
// /proc/self/fd), a tmpfs of 16 KiB, a tmpfs remounted read-only.
// The machine's own /dev is never given to a program. Where the namespace
// cannot be made (no privilege), those rows skip and say so, except the
// read-only folder, which is then made so by its mode (for a user other than
// root, whom a mode does not stop). A read-only file (mode 0444) is given to
// a program run as a user other than root: as itself when the tests are not
// root, as nobody when they are.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

namespace fs = std::filesystem;

// One program and the way it is told where to write.
struct Program {
  std::string name;
  std::string exe;
  std::string what;   // the output's name in messages
  std::string input;  // its input, in the folder
  std::string inputBytes;
  std::function<std::vector<std::string>(const std::string& target)> args;
  // The arguments of the same run without the target, for a program that
  // prints its figures on standard output unless the target takes it;
  // empty for the others.
  std::vector<std::string> figuresArgs = {};
};

// A trace and a packet file of 3,000 frames each, so that every output is
// well over the 16 KiB of the full file system.
std::string traceText() {
  std::string text = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
  for (int k = 0; k < 3000; ++k) {
    text += std::to_string(k) + ";" + std::to_string(k) + ";" + std::to_string(20 * k) + ";" +
            std::to_string(20 * k + 100 + k % 37) + ";33\n";
  }
  return text;
}

std::string packetFile() {
  std::string bytes;
  for (std::uint32_t k = 0; k < 3000; ++k) {
    bytes += test::packetRecord(20 * k + 100, static_cast<std::uint16_t>(k), 20 * k,
                                test::g192FrameOfSize(20, k));
  }
  return bytes;
}

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"rtpsim-report",
       RTPSIM_REPORT_EXE,
       "plot",
       "trace.txt",
       traceText(),
       [](const std::string& t) {
         return std::vector<std::string>{"trace.txt", "--svg", t};
       },
       {"trace.txt"}},
      {"rtpsim-export", RTPSIM_EXPORT_EXE, "output file", "packets.rtpg192", packetFile(),
       [](const std::string& t) {
         return std::vector<std::string>{"packets.rtpg192", t};
       }},
      {"rtpsim-profile", RTPSIM_PROFILE_EXE, "profile", "", "",
       [](const std::string& t) {
         return std::vector<std::string>{"--count",  "20000", "--delay", "60",
                                         "--jitter", "30",    "-o",      t};
       }},
      {"rtpsim-playout",
       RTPSIM_PLAYOUT_EXE,
       "log",
       "trace.txt",
       traceText(),
       [](const std::string& t) {
         return std::vector<std::string>{"--segment", "1", "trace.txt", "--log", t};
       },
       {"--segment", "1", "trace.txt"}},
  };
  return all;
}

enum class Target {
  newFile,
  existingFile600,
  symbolicLink,
  devNull,
  devFull,
  devStdoutIntoPipe,
  fifoWithReader,
  closedPipe,
  fullFileSystem,
  readOnlyFolder,
  readOnlyFile,
  longName,
};

// The rows, in order, with the names the tests take.
const std::vector<std::pair<Target, std::string>> kRows = {
    {Target::newFile, "NewFile"},
    {Target::existingFile600, "ExistingFileMode600"},
    {Target::symbolicLink, "SymbolicLink"},
    {Target::devNull, "DevNull"},
    {Target::devFull, "DevFull"},
    {Target::devStdoutIntoPipe, "DevStdoutIntoPipe"},
    {Target::fifoWithReader, "FifoWithReader"},
    {Target::closedPipe, "DashIntoClosedPipe"},
    {Target::fullFileSystem, "FullFileSystem"},
    {Target::readOnlyFolder, "ReadOnlyFolder"},
    {Target::readOnlyFile, "ReadOnlyFileMode444"},
    {Target::longName, "NameOf255Bytes"},
};

std::string rowName(Target target) {
  for (const auto& [row, name] : kRows) {
    if (row == target) {
      return name;
    }
  }
  return "?";
}

void PrintTo(Target target, std::ostream* out) {
  *out << rowName(target);
}

bool needsNamespace(Target target) {
  return target == Target::devNull || target == Target::devFull ||
         target == Target::devStdoutIntoPipe || target == Target::fullFileSystem ||
         target == Target::readOnlyFolder;
}

// What a row left behind.
struct Observed {
  int status = -1;    // exit status, 128 + N after signal N
  std::string err;    // standard error
  std::string kind;   // what the target is afterwards ("file 0600", "char 1,3", ...)
  std::string holds;  // what it holds (a FIFO: what its reader got)
  std::string files;  // the names in the target's folder, sorted
};

std::string octal(mode_t mode) {
  std::ostringstream out;
  out << std::oct << (mode & 07777);
  return "0" + out.str();
}

std::string kindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return "absent";
  }
  if (S_ISLNK(st.st_mode)) {
    char link[4096];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    std::string text =
        "link to " + std::string(link, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    // One into /proc/self/fd leads to a descriptor of whoever looks.
    if (text.find("/proc/self/fd/") != std::string::npos) {
      return text;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
               ? text + ", file " + octal(st.st_mode)
               : text + ", dangling";
  }
  if (S_ISREG(st.st_mode)) {
    return "file " + octal(st.st_mode);
  }
  if (S_ISCHR(st.st_mode)) {
    return "char " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  }
  if (S_ISFIFO(st.st_mode)) {
    return "fifo";
  }
  return "other";
}

// Names sorted and joined by spaces, a long one cut short.
std::string listing(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    if (name.empty()) {
      continue;
    }
    text += (text.empty() ? "" : " ") + (name.size() > 40 ? name.substr(0, 4) + "..." : name);
  }
  return text;
}

std::string filesIn(const std::string& folder) {
  const std::set<std::string> names = test::filesIn(folder);
  return listing({names.begin(), names.end()});
}

std::string readAll(int fd) {
  std::string data;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// The user "nobody", whom root becomes to run a program as a user other
// than root.
constexpr uid_t kNobody = 65534;

// Runs the program in `dir` with standard output `outFd` (standard input an
// empty pipe, standard error caught). A FIFO reader `fifoFd` (opened without
// blocking) is read while the program runs; what it got goes to `fifoData`.
// With `otherUser`, root runs it as nobody.
int runIn(const std::string& dir, const std::vector<std::string>& argv, int outFd, std::string& err,
          int fifoFd = -1, std::string* fifoData = nullptr, bool otherUser = false) {
  const int errFd = ::memfd_create("stderr", MFD_CLOEXEC);
  int in[2];
  if (errFd < 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    err = "cannot make the child's streams";
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(in[0], 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
        ::chdir(dir.c_str()) != 0) {
      ::_exit(127);
    }
    if (otherUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(in[1]);
  // A program that hangs is ended after 30 s, and fails the row. The time
  // is counted by the clock: a program that writes its output in many small
  // pieces makes many turns of this loop without hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool killed = false;
  int status = 0;
  for (;;) {
    if (fifoFd >= 0) {
      char buffer[65536];
      const ssize_t n = ::read(fifoFd, buffer, sizeof buffer);
      if (n > 0) {
        fifoData->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      err = "waitpid failed";
      return -1;
    }
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{fifoFd, POLLIN, 0};
    ::poll(&p, fifoFd >= 0 ? 1 : 0, 5);
  }
  if (fifoFd >= 0) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fifoFd, buffer, sizeof buffer)) > 0) {
      fifoData->append(buffer, static_cast<std::size_t>(n));
    }
  }
  err = readAll(errFd);
  ::close(errFd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool makeNode(const std::string& path, unsigned minorNumber, std::string& reason) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minorNumber)) != 0 ||
      ::chmod(path.c_str(), 0666) != 0) {
    reason = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool mountTmpfs(const std::string& at, const char* options, std::string& reason) {
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID, options) != 0) {
    reason = "cannot mount a tmpfs on " + at + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

const std::string kOld = "what was there before\n";

// Sets the row up in `dir` (inside the namespace where the row needs one),
// runs the program and looks at what it left. Returns false with `reason`
// when the row cannot be set up here.
bool runRow(const Program& program, Target target, const std::string& dir, bool inNamespace,
            Observed& seen, std::string& reason) {
  if (!program.input.empty()) {
    test::writeFile(dir + "/" + program.input, program.inputBytes);
  }
  std::string arg = "out";             // what the program is given
  std::string watched = dir + "/out";  // what is looked at afterwards
  std::string folder = dir;
  int outFd = ::memfd_create("stdout", MFD_CLOEXEC);
  int fifoFd = -1;
  switch (target) {
    case Target::newFile:
      break;
    case Target::existingFile600:
      test::writeFile(watched, kOld);
      ::chmod(watched.c_str(), 0600);
      break;
    case Target::symbolicLink:
      test::writeFile(dir + "/real", kOld);
      ::chmod((dir + "/real").c_str(), 0640);
      fs::create_symlink("real", watched);
      break;
    case Target::devNull:
    case Target::devFull:
    case Target::devStdoutIntoPipe:
      // The tmpfs hides the machine's /dev from here on, in this namespace.
      if (!mountTmpfs("/dev", "mode=755,size=64k", reason) || !makeNode("/dev/null", 3, reason) ||
          !makeNode("/dev/full", 7, reason)) {
        return false;
      }
      if (::symlink("/proc/self/fd/1", "/dev/stdout") != 0) {
        reason = std::string("cannot make /dev/stdout: ") + std::strerror(errno);
        return false;
      }
      arg = watched = target == Target::devNull   ? "/dev/null"
                      : target == Target::devFull ? "/dev/full"
                                                  : "/dev/stdout";
      folder = "/dev";
      if (target == Target::devStdoutIntoPipe) {
        // Standard output a pipe, read while the program runs.
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0 || ::fcntl(p[0], F_SETFL, O_NONBLOCK) != 0) {
          reason = "no pipe";
          return false;
        }
        ::close(outFd);
        outFd = p[1];
        fifoFd = p[0];
      }
      break;
    case Target::fifoWithReader:
      ::mkfifo(watched.c_str(), 0644);
      fifoFd = ::open(watched.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      break;
    case Target::closedPipe: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) {
        reason = "no pipe";
        return false;
      }
      ::close(p[0]);
      ::close(outFd);
      outFd = p[1];
      arg = "-";
      watched.clear();
      break;
    }
    case Target::fullFileSystem:
    case Target::readOnlyFolder: {
      const std::string sub = target == Target::fullFileSystem ? "full" : "ro";
      folder = dir + "/" + sub;
      fs::create_directory(folder);
      if (inNamespace && !mountTmpfs(folder, "mode=755,size=16k", reason)) {
        return false;
      }
      arg = sub + "/out";
      watched = folder + "/out";
      test::writeFile(watched, kOld);
      ::chmod(watched.c_str(), 0644);
      if (target == Target::readOnlyFolder && inNamespace &&
          ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        reason = "cannot remount " + folder + " read-only: " + std::strerror(errno);
        return false;
      }
      // Outside a namespace, the folder's mode (which stops all but root).
      if (target == Target::readOnlyFolder && !inNamespace) {
        ::chmod(folder.c_str(), 0555);
      }
      break;
    }
    case Target::readOnlyFile:
      test::writeFile(watched, kOld);
      ::chmod(watched.c_str(), 0444);
      // The folder open to all, so that only the file's mode stops the user.
      ::chmod(dir.c_str(), 0777);
      break;
    case Target::longName:
      arg = std::string(255, 'n');
      watched = dir + "/" + arg;
      break;
  }
  std::vector<std::string> argv = program.args(arg);
  argv.insert(argv.begin(), program.exe);
  std::string fifoData;
  seen.status =
      runIn(dir, argv, outFd, seen.err, fifoFd, &fifoData, target == Target::readOnlyFile);
  if (!watched.empty()) {
    seen.kind = kindOf(watched);
    if (target == Target::fifoWithReader || target == Target::devStdoutIntoPipe) {
      seen.holds = fifoData;
    } else if (seen.kind.find("file") != std::string::npos) {
      seen.holds = test::readFile(watched);
    }
  }
  seen.files = filesIn(folder);
  ::close(outFd);
  if (fifoFd >= 0) {
    ::close(fifoFd);
  }
  return true;
}

void putField(std::string& out, const std::string& field) {
  const std::size_t n = field.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += field;
}

std::string takeField(const std::string& in, std::size_t& at) {
  std::size_t n = 0;
  if (at + sizeof n > in.size()) {
    at = in.size();
    return "";
  }
  std::memcpy(&n, in.data() + at, sizeof n);
  at += sizeof n;
  std::string field = in.substr(at, n);
  at += field.size();
  return field;
}

// runRow in a child process with a mount namespace of its own, whose mounts
// are private, so that nothing it mounts reaches the machine.
bool runRowInNamespace(const Program& program, Target target, const std::string& dir,
                       Observed& seen, std::string& reason) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    reason = "no pipe";
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    std::string why;
    Observed inside;
    bool ok = false;
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("cannot make a private mount namespace (unshare): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("cannot make the mounts private: ") + std::strerror(errno);
    } else {
      ok = runRow(program, target, dir, true, inside, why);
    }
    std::string out(1, ok ? 'o' : 's');
    putField(out, why);
    putField(out, std::to_string(inside.status));
    for (const std::string* f : {&inside.err, &inside.kind, &inside.holds, &inside.files}) {
      putField(out, *f);
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(channel[1], out.data() + done, out.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  const std::string got = readAll(channel[0]);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got.empty()) {
    // Not a skip: the row broke, and fails on what it shows.
    seen.err = "the namespace child ended without a word, status " + std::to_string(status);
    return true;
  }
  std::size_t at = 1;
  reason = takeField(got, at);
  seen.status = std::stoi(takeField(got, at));
  for (std::string* f : {&seen.err, &seen.kind, &seen.holds, &seen.files}) {
    *f = takeField(got, at);
  }
  return got[0] == 'o';
}

// What the program writes to standard output with "-" as the target:
// `target`, what every file target must hold, and `after`, what it prints
// on standard output besides when the target is elsewhere (rtpsim-report's
// report).
struct Reference {
  std::string target;
  std::string after;
};

Reference referenceOutput(const Program& program, const std::string& dir) {
  const auto run = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), program.exe);
    const int out = ::memfd_create("stdout", MFD_CLOEXEC);
    std::string err;
    EXPECT_EQ(runIn(dir, argv, out, err), 0) << err;
    std::string data = readAll(out);
    ::close(out);
    return data;
  };
  Reference reference{run(program.args("-")), ""};
  if (!program.figuresArgs.empty()) {
    // The figures go to standard output unless the plot does.
    reference.after = run(program.figuresArgs);
    std::string& all = reference.target;
    const std::size_t n = reference.after.size();
    if (all.size() > n && all.compare(all.size() - n, n, reference.after) == 0) {
      all.resize(all.size() - n);
    }
  }
  return reference;
}

class OutputTargets : public ::testing::TestWithParam<Target> {};

TEST_P(OutputTargets, EachProgram) {
  const Target target = GetParam();
  const std::string newMode = octal(0666 & ~test::currentUmask());
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name + " / " + rowName(target));
    test::TempDir dir;
    if (!program.input.empty()) {
      test::writeFile(dir / program.input, program.inputBytes);
    }
    const Reference output = referenceOutput(program, dir.path.string());
    const std::string& reference = output.target;
    ASSERT_GT(reference.size(), 16384u);

    if (target == Target::readOnlyFile && ::geteuid() == 0 &&
        !test::userCanRun({kNobody, kNobody}, program.exe)) {
      GTEST_SKIP() << rowName(target) << " skipped: nobody cannot reach " << program.exe
                   << " (a private folder on the way)";
    }
    Observed seen;
    std::string reason;
    bool ran = needsNamespace(target)
                   ? runRowInNamespace(program, target, dir.path.string(), seen, reason)
                   : runRow(program, target, dir.path.string(), false, seen, reason);
    // Without a namespace a folder's mode makes it read-only, but not to root.
    bool byMode = false;
    if (!ran && target == Target::readOnlyFolder) {
      if (::geteuid() == 0) {
        reason += "; as root, a folder's mode would not stop the program";
      } else {
        byMode = ran = runRow(program, target, dir.path.string(), false, seen, reason);
      }
    }
    if (!ran) {
      GTEST_SKIP() << rowName(target) << " skipped: " << reason;
    }

    // What each row must give; the folder holds the input beside the target.
    const auto with = [&program](std::vector<std::string> names) {
      names.push_back(program.input);
      return listing(names);
    };
    const std::string head = program.name + ": ";
    Observed want;
    switch (target) {
      case Target::newFile:
        want = {0, "", "file " + newMode, reference, with({"out"})};
        break;
      case Target::existingFile600:
        want = {0, "", "file 0600", reference, with({"out"})};
        break;
      case Target::symbolicLink:
        want = {0, "", "link to real, file 0640", reference, with({"out", "real"})};
        break;
      case Target::devNull:
        want = {0, "", "char 1,3", "", "full null stdout"};
        break;
      case Target::devFull:
        want = {1, head + "cannot write " + program.what + ": /dev/full: No space left on device\n",
                "char 1,7", "", "full null stdout"};
        break;
      case Target::devStdoutIntoPipe:
        want = {0, "", "link to /proc/self/fd/1", reference + output.after, "full null stdout"};
        break;
      case Target::fifoWithReader:
        want = {0, "", "fifo", reference, with({"out"})};
        break;
      case Target::closedPipe:
        // Quiet, as SIGPIPE leaves a filter whose reader is gone.
        want = {128 + SIGPIPE, "", "", "", with({})};
        break;
      case Target::fullFileSystem:
        want = {1, head + "cannot write " + program.what + ": full/out: No space left on device\n",
                "file 0644", kOld, "out"};
        break;
      case Target::readOnlyFolder:
        want = {1,
                head + "cannot create " + program.what +
                    ": ro/out: " + (byMode ? "Permission denied" : "Read-only file system") + "\n",
                "file 0644", kOld, "out"};
        break;
      case Target::readOnlyFile:
        want = {1, head + "cannot create " + program.what + ": out: Permission denied\n",
                "file 0444", kOld, with({"out"})};
        break;
      case Target::longName:
        want = {0, "", "file " + newMode, reference, with({std::string(255, 'n')})};
        break;
    }
    EXPECT_EQ(seen.status, want.status);
    EXPECT_EQ(seen.err, want.err);
    EXPECT_EQ(seen.kind, want.kind);
    EXPECT_TRUE(seen.holds == want.holds)
        << "holds " << seen.holds.size() << " bytes, " << want.holds.size() << " expected";
    EXPECT_EQ(seen.files, want.files);

    const bool same = seen.status == want.status && seen.err == want.err &&
                      seen.kind == want.kind && seen.holds == want.holds &&
                      seen.files == want.files;
    std::cout << "[ target table ] " << rowName(target) << " | " << program.name << " | exit "
              << seen.status << " | "
              << (seen.err.empty() ? "(no message)" : seen.err.substr(0, seen.err.size() - 1))
              << " | " << (seen.kind.empty() ? "-" : seen.kind) << ", holds "
              << (seen.holds.empty()        ? "nothing"
                  : seen.holds == kOld      ? "the old bytes"
                  : seen.holds == reference ? "the output"
                  : seen.holds == reference + output.after
                      ? "the output and the report"
                      : std::to_string(seen.holds.size()) + " bytes")
              << " | folder: " << (seen.files.empty() ? "(empty)" : seen.files) << " | "
              << (same ? "as expected" : "WRONG") << "\n";
  }
}

std::vector<Target> allTargets() {
  std::vector<Target> targets;
  for (const auto& row : kRows) {
    targets.push_back(row.first);
  }
  return targets;
}

INSTANTIATE_TEST_SUITE_P(, OutputTargets, ::testing::ValuesIn(allTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return rowName(info.param);
                         });

// Interrupted while writing, a program removes its temporary file and
// leaves the older file as it was; the signal still ends it.
TEST(OutputTargetsOnSignals, InterruptedWritingLeavesTheOldFile) {
  const Program& profile = programs()[2];
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::TempDir dir;
    test::writeFile(dir / "out", kOld);
    std::vector<std::string> argv = {profile.exe, "--count", "2000000000", "-o", "out"};
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.path.c_str()) != 0) {
        ::_exit(127);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // Until the temporary file is there (at most about 10 s).
    bool writing = false;
    for (int k = 0; k < 1000 && !writing; ++k) {
      writing = test::filesIn(dir).size() == 2;
      if (!writing) {
        ::usleep(10000);
      }
    }
    EXPECT_TRUE(writing);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(filesIn(dir.path.string()), "out");
    EXPECT_EQ(test::readFile(dir / "out"), kOld);
  }
}

}  // namespace
}  // namespace rtpsim
