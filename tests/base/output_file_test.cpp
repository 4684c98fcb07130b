/*
 * Checks how output reaches its target: a regular file is built under a temporary name and put in
 * place at the commit, while a FIFO or standard output is written directly. The tests either step
 * through open, write or append, and commit or discard, or make one writeOutputFile call, then
 * look at contents, mode and folder listing, where a leftover temporary file shows up as an extra
 * name. The signal test forks, because the signal ends the process that receives it. The last test
 * drives writeWhole on bare descriptors.
 */
#include "base/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "base/program.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

namespace fs = std::filesystem;

using test::currentUmask;
using test::filesIn;

// Follows links, so a link gives the mode of the file it leads to. The mask drops the file type
// bits; a failed stat is recorded and gives 0, as st starts zeroed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(OutputFile, NewAndExistingFilesAreReplacedWhole) {
  test::TempDir dir;
  std::string message;
  ASSERT_TRUE(writeOutputFile(dir / "new", "output file", "fresh", message)) << message;
  EXPECT_EQ(test::readFile(dir / "new"), "fresh");
  // With a umask of 022 this is 0644, what a plain creating open would give, and not a temporary
  // file's private mode.
  EXPECT_EQ(modeOf(dir / "new"), 0666 & ~currentUmask());

  // The old text is longer than the new, so a write over it without truncation would leave a
  // visible tail.
  test::writeFile(dir / "old", "older and longer");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0600), 0);
  ASSERT_TRUE(writeOutputFile(dir / "old", "output file", "new", message)) << message;
  EXPECT_EQ(test::readFile(dir / "old"), "new");
  // The mode is carried over from the replaced file; the umask plays no part here.
  EXPECT_EQ(modeOf(dir / "old"), 0600u);
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"new", "old"}));
}

TEST(OutputFile, NothingAppearsUntilCommittedAndAFailureLeavesTheOldFile) {
  test::TempDir dir;
  test::writeFile(dir / "out", "older");
  std::string message;
  {
    OutputFile file;
    ASSERT_TRUE(file.open(dir / "out", "output file", message)) << message;
    ASSERT_TRUE(file.write(std::string_view("part"), message)) << message;
    // The temporary file sits next to the target under a short name.
    EXPECT_EQ(fs::path(file.temporary).parent_path(), dir.path);
    EXPECT_LE(fs::path(file.temporary).filename().string().size(), 16u);
    EXPECT_EQ(test::readFile(dir / "out"), "older");
    // The two entries are the untouched target and the temporary file.
    EXPECT_EQ(filesIn(dir.path).size(), 2u);
  }  // gone without a commit
  EXPECT_EQ(test::readFile(dir / "out"), "older");
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"out"}));
}

// Appended pieces go out in blocks as they fill up, the rest at the commit;
// a discard drops what is still collected.
TEST(OutputFile, AppendedPiecesArriveWholeAndInOrder) {
  test::TempDir dir;
  std::string message;
  std::string expected;
  {
    OutputFile file;
    ASSERT_TRUE(file.open(dir / "out", "output file", message)) << message;
    // The pieces add up to 1,988,890 bytes: 1,688,890 digits and 300,000 newlines.
    for (int k = 0; k < 300000; ++k) {
      const std::string piece = std::to_string(k) + "\n";
      expected += piece;
      ASSERT_TRUE(file.append(piece, message)) << message;
    }
    // Whole blocks are out, the rest waits for the commit.
    EXPECT_GT(fs::file_size(file.temporary), 0u);
    EXPECT_LT(fs::file_size(file.temporary), expected.size());
    ASSERT_TRUE(file.commit(message)) << message;
  }
  EXPECT_EQ(test::readFile(dir / "out"), expected);

  OutputFile file;
  ASSERT_TRUE(file.open(dir / "out", "output file", message)) << message;
  ASSERT_TRUE(file.append(std::string_view("dropped"), message)) << message;
  // Called while the object is still in scope, so the checks below see the work of discard and not
  // of the destructor.
  file.discard();
  EXPECT_EQ(test::readFile(dir / "out"), expected);
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"out"}));
}

TEST(OutputFile, LinksAreFollowedAndStay) {
  test::TempDir dir;
  fs::create_directory(dir / "sub");
  test::writeFile(dir / "sub/real", "older");
  ASSERT_EQ(::chmod((dir / "sub/real").c_str(), 0640), 0);
  // A relative link is resolved from the folder that holds it, not from the working directory of
  // the test.
  fs::create_symlink("sub/real", dir / "link");         // relative, to a file elsewhere
  fs::create_symlink("link", dir / "link2");            // a chain of links
  fs::create_symlink("sub/not-yet", dir / "dangling");  // a link to nothing yet
  std::string message;
  // The path runs link2, link, sub/real. Renaming onto link2 itself would turn the link into a
  // regular file and leave sub/real old.
  ASSERT_TRUE(writeOutputFile(dir / "link2", "output file", "via links", message)) << message;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "link2"));
  EXPECT_EQ(test::readFile(dir / "sub/real"), "via links");
  EXPECT_EQ(modeOf(dir / "sub/real"), 0640u);

  ASSERT_TRUE(writeOutputFile(dir / "dangling", "output file", "made", message)) << message;
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(test::readFile(dir / "sub/not-yet"), "made");
  EXPECT_EQ(filesIn(dir / "sub"), (std::set<std::string>{"real", "not-yet"}));
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"sub", "link", "link2", "dangling"}));

  // The link names itself, so resolving it never reaches a file and ends in ELOOP.
  fs::create_symlink("loop", dir / "loop");
  EXPECT_FALSE(writeOutputFile(dir / "loop", "output file", "x", message));
  EXPECT_EQ(message,
            "cannot create output file: " + (dir / "loop") + ": Too many levels of symbolic links");
}

// The longest name a folder entry may have still works: the temporary file
// does not lengthen it.
TEST(OutputFile, NameOfTheLongestLength) {
  test::TempDir dir;
  // 255 bytes is the usual Linux limit for one name, so a temporary name made of the target's name
  // plus a suffix would be refused.
  const std::string name(255, 'n');
  std::string message;
  ASSERT_TRUE(writeOutputFile(dir / name, "output file", "long", message)) << message;
  EXPECT_EQ(test::readFile(dir / name), "long");
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{name}));
}

TEST(OutputFile, FaultsNameTheFileAndTheReason) {
  test::TempDir dir;
  std::string message;
  EXPECT_FALSE(writeOutputFile(dir.path.string(), "plot", "x", message));
  EXPECT_EQ(message, "cannot create plot: " + dir.path.string() + ": Is a directory");
  EXPECT_FALSE(writeOutputFile(dir / "none/out", "plot", "x", message));
  EXPECT_EQ(message, "cannot create plot: " + (dir / "none/out") + ": No such file or directory");
  test::writeFile(dir / "file", "");
  // Here a regular file stands where a folder is needed, which gives ENOTDIR and not ENOENT.
  EXPECT_FALSE(writeOutputFile(dir / "file/out", "plot", "x", message));
  EXPECT_EQ(message, "cannot create plot: " + (dir / "file/out") + ": Not a directory");
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"file"}));

  // An empty name is no file, refused before anything is written.
  OutputFile file;
  EXPECT_FALSE(file.open("", "plot", message));
  EXPECT_EQ(message, "cannot create plot: : No such file or directory");
  EXPECT_TRUE(file.temporary.empty());
  EXPECT_EQ(file.fd, -1);
}

// A FIFO is written straight and stays a FIFO.
TEST(OutputFile, FifoIsWrittenStraight) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until its other end is opened too, so reader and writer need separate
  // threads.
  std::thread reader([&] { received = test::readFile(fifo); });
  std::string message;
  // The result is kept and checked after the join: an assertion that returned earlier would
  // destroy a joinable thread, which ends the whole test program.
  const bool ok = writeOutputFile(fifo, "output file", "through the fifo", message);
  reader.join();
  EXPECT_TRUE(ok) << message;
  EXPECT_EQ(received, "through the fifo");
  struct stat st {};
  // lstat looks at the entry itself, so a regular file or a link put in the FIFO's place would
  // show.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"fifo"}));
}

TEST(OutputFile, DashIsStandardOutput) {
  OutputFile file;
  std::string message;
  ASSERT_TRUE(file.open("-", "report", message)) << message;
  EXPECT_EQ(file.fd, STDOUT_FILENO);
  EXPECT_TRUE(file.target.empty());
  EXPECT_TRUE(file.temporary.empty());
  EXPECT_TRUE(file.commit(message)) << message;
  // F_GETFD fails on a closed descriptor, so this shows that the commit left standard output open
  // for the rest of the process.
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);  // still open
}

// A terminating signal in the middle of writing: the temporary files go, an
// older file stays as it was, and the signal still ends the process. A
// signal that was ignored before stays ignored.
TEST(OutputFile, TerminatingSignalsRemoveTemporaryFiles) {
  for (const int sig : kTerminatingSignals) {
    SCOPED_TRACE(sig);
    test::TempDir dir;
    test::writeFile(dir / "old", "older");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves only by the signal or _exit, so it never runs the parent's remaining checks
    // or the destructor of dir.
    if (pid == 0) {
      removeTemporaryFilesOnSignals();
      std::string message;
      OutputFile first;
      OutputFile second;
      // Two files are open at once, one over an older file and one new, so the cleanup has to
      // cover more than a single temporary file.
      if (!first.open(dir / "old", "output file", message) ||
          !first.write(std::string_view("new"), message) ||
          !second.open(dir / "new", "output file", message)) {
        ::_exit(2);
      }
      ::raise(sig);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An exit status of 2 means the files could not be set up, 3 that the process outlived the
    // signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"old"}));
    EXPECT_EQ(test::readFile(dir / "old"), "older");
  }

  test::TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Has to come before the next call, which must find the signal already ignored.
    std::signal(SIGINT, SIG_IGN);
    removeTemporaryFilesOnSignals();
    std::string message;
    OutputFile file;
    if (!file.open(dir / "out", "output file", message)) {
      ::_exit(2);
    }
    ::raise(SIGINT);
    ::_exit(filesIn(dir.path).size() == 1 && file.commit(message) ? 0 : 4);
  }
  // Status 0 needs both the temporary file still present after the raise and a successful commit;
  // 2 means open failed, 4 that one of the two did not hold.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(filesIn(dir.path), (std::set<std::string>{"out"}));
}

// A pipe takes a large write in pieces; every byte arrives, in order.
// A write that fails gives its errno.
TEST(WriteWhole, WritesEveryByteOrGivesTheFault) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // 1 MiB is well above the default 64 KiB a Linux pipe holds, so the write can finish only while
  // the reader drains it.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // i * 7 alone repeats every 256 bytes; the added i / 251 shifts each repeat, so lost or
    // swapped blocks show. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  }
  std::string got;
  // The loop ends when read returns 0, which needs the write end closed; joining before that close
  // would hang.
  std::thread reader([&] {
    char block[4096];
    for (ssize_t n = 0; (n = ::read(fds[0], block, sizeof block)) > 0;) {
      got.append(block, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(writeWhole(fds[1], bytes.data(), bytes.size()), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  // Compared as a bool so that a failure prints a size and not a megabyte of bytes.
  EXPECT_TRUE(got == bytes) << got.size() << " bytes arrived";

  test::TempDir dir;
  // O_CREAT makes the file although the descriptor is only for reading, so the write below fails
  // with EBADF.
  const int readOnly = ::open((dir / "f").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(writeWhole(readOnly, "x", 1), EBADF);
  ::close(readOnly);
}

}  // namespace
}  // namespace rtpsim
