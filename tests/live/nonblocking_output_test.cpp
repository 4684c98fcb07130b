/*
 * Writes numbered lines through a NonBlockingOutput to a pipe, a regular file and a FIFO, and
 * checks that a slow, missing or departed reader never holds the writer up for long. Each test
 * opens the output, offers text, flushes it and mostly ends with finishOutput, whose deadline
 * bounds the last wait. What arrives must be an unbroken beginning of what was offered, and
 * linesNotWritten must account for the rest.
 */
#include "live/nonblocking_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "live/pacing.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// A pipe whose read end the test holds.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  // Skips an end set to -1, so a test that closes one itself must mark it so, or the number would
  // be closed twice.
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  std::string writeEnd() const { return "/dev/fd/" + std::to_string(fds[1]); }
  std::string drain() const {
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string got;
    char block[65536];
    for (ssize_t n = 0; (n = ::read(fds[0], block, sizeof block)) > 0;) {
      got.append(block, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// The running number makes every line different, so a lost or swapped line shows up when texts are
// compared.
std::string numberedLines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += std::to_string(i) + ";0123456789;0123456789\n";
  }
  return text;
}

sigset_t noSignals() {
  sigset_t mask;
  // A sigset_t has no defined content until it is initialized.
  sigemptyset(&mask);
  return mask;
}

TEST(NonBlockingOutput, AReaderThatDoesNotReadHoldsNothingUpAndWhatIsWrittenIsABeginning) {
  Pipe pipe;
  NonBlockingOutput output;
  std::string message;
  ASSERT_TRUE(openNonBlockingOutput(output, pipe.writeEnd(), "trace", 1 << 20, message)) << message;
  EXPECT_EQ(output.mode, OutputMode::nonBlocking);
  // Four times what a pipe holds, offered and written in pieces.
  std::string all;
  // 100 pieces of 100 lines make 268890 bytes: more than the 65536 a Linux pipe holds by default,
  // but below the output's limit of 1 << 20, so only the unread pipe stops the writing.
  for (int piece = 0; piece < 100; ++piece) {
    std::string text = numberedLines(piece * 100, 100);
    // Kept before the offer, which leaves text empty.
    all += text;
    offerText(output, text);
    EXPECT_TRUE(text.empty());
    ASSERT_TRUE(flushOutput(output, 1, message)) << message;
  }
  EXPECT_GE(descriptorToPoll(output, 1), 0);
  const std::int64_t start = monotonicNowNs();
  // Running out of time is no failure: the call succeeds and the rest is counted as not written.
  ASSERT_TRUE(finishOutput(output, start + 50 * kNanosecondsPerMillisecond, noSignals(), message))
      << message;
  EXPECT_LT(monotonicNowNs() - start, 2000 * kNanosecondsPerMillisecond);
  const std::string written = pipe.drain();
  ASSERT_LT(written.size(), all.size());
  EXPECT_EQ(all.compare(0, written.size(), written), 0);
  // A line written in part counts as not written.
  const auto whole = static_cast<std::uint64_t>(std::count(written.begin(), written.end(), '\n'));
  // The pipe may have taken only part of the last line; without its newline it is missing from
  // whole, so linesNotWritten has to include it for the sum to reach 10000.
  EXPECT_EQ(whole + linesNotWritten(output), 10000u);
}

TEST(NonBlockingOutput, TextBeyondTheLimitCutsTheOutputThere) {
  Pipe pipe;
  NonBlockingOutput output;
  std::string message;
  ASSERT_TRUE(openNonBlockingOutput(output, pipe.writeEnd(), "trace", 100, message)) << message;
  std::string first = "a\nbb\n";
  // 100 characters and "\nd\n" make 103 bytes, over the limit of 100 even alone. The 2 bytes
  // offered afterwards would fit but are dropped too, as writing them would leave a gap; lines c,
  // d and e make the 3 not written.
  std::string tooLong(100, 'c');
  tooLong += "\nd\n";
  std::string fits = "e\n";
  offerText(output, first);
  offerText(output, tooLong);
  offerText(output, fits);
  ASSERT_TRUE(finishOutput(output, monotonicNowNs(), noSignals(), message)) << message;
  EXPECT_EQ(pipe.drain(), "a\nbb\n");
  EXPECT_EQ(linesNotWritten(output), 3u);
}

TEST(NonBlockingOutput, ARegularFileTakesEverythingAndAppearsWhenComplete) {
  test::TempDir dir;
  NonBlockingOutput output;
  std::string message;
  ASSERT_TRUE(openNonBlockingOutput(output, dir / "trace.txt", "trace", 1 << 20, message));
  EXPECT_EQ(output.mode, OutputMode::blocking);
  std::string all;
  for (int piece = 0; piece < 30; ++piece) {
    std::string text = numberedLines(piece * 1000, 1000);
    all += text;
    offerText(output, text);
    ASSERT_TRUE(flushOutput(output, 1 << 16, message)) << message;
    // A regular file is written in blocking mode, so there is nothing to poll for.
    EXPECT_EQ(descriptorToPoll(output, 1), -1);
  }
  // The file must not be seen under its name until finishOutput has run, even though every piece
  // was flushed.
  EXPECT_FALSE(test::fileExists(dir / "trace.txt"));
  ASSERT_TRUE(finishOutput(output, monotonicNowNs(), noSignals(), message)) << message;
  EXPECT_EQ(test::readFile(dir / "trace.txt"), all);
  EXPECT_EQ(linesNotWritten(output), 0u);
}

TEST(NonBlockingOutput, AReaderThatHasGoneIsAWriteFailure) {
  // Without this, writing to a pipe with no reader would kill the test program by signal instead
  // of returning an error.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  NonBlockingOutput output;
  std::string message;
  ASSERT_TRUE(openNonBlockingOutput(output, pipe.writeEnd(), "trace", 1000, message)) << message;
  ::close(pipe.fds[0]);
  pipe.fds[0] = -1;
  std::string text = "0;1;2;3;4\n";
  offerText(output, text);
  EXPECT_FALSE(flushOutput(output, 1, message));
  EXPECT_EQ(message, "cannot write trace: " + pipe.writeEnd() + ": Broken pipe");
}

// A FIFO nobody has opened yet never holds up the open: the text waits for
// the reader, which gets all of it once it comes; one that never comes
// leaves every line not written, and the end waits no longer than it may.
TEST(NonBlockingOutput, AFifoWithoutItsReaderIsOpenedWhenTheReaderComes) {
  test::TempDir dir;
  const std::string fifo = dir / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string message;
  {
    NonBlockingOutput output;
    ASSERT_TRUE(openNonBlockingOutput(output, fifo, "trace", 1 << 20, message)) << message;
    EXPECT_TRUE(output.awaitingReader);
    std::string text = numberedLines(0, 100);
    const std::string all = text;
    offerText(output, text);
    ASSERT_TRUE(flushOutput(output, 1, message)) << message;
    // Nothing is open yet, so there is no descriptor to wait on; a later flush has to try the open
    // again.
    EXPECT_EQ(descriptorToPoll(output, 1), -1);
    // With O_NONBLOCK a FIFO opens for reading at once, without waiting for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // This flush finds the reader and opens the FIFO; the text offered earlier has been kept until
    // now.
    ASSERT_TRUE(flushOutput(output, 1, message)) << message;
    EXPECT_FALSE(output.awaitingReader);
    ASSERT_TRUE(finishOutput(output, monotonicNowNs(), noSignals(), message)) << message;
    EXPECT_EQ(linesNotWritten(output), 0u);
    // One byte more than expected, so that surplus output would show in the count read. The 2490
    // bytes fit into the FIFO, so a single read gets them all.
    std::string got(all.size() + 1, '\0');
    EXPECT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(all.size()));
    got.resize(all.size());
    EXPECT_EQ(got, all);
    ::close(reader);
  }
  // The reader is closed again, so this output waits for one that never comes and uses its whole
  // 30 ms.
  NonBlockingOutput output;
  ASSERT_TRUE(openNonBlockingOutput(output, fifo, "trace", 1 << 20, message)) << message;
  std::string text = numberedLines(0, 7);
  offerText(output, text);
  const std::int64_t start = monotonicNowNs();
  ASSERT_TRUE(finishOutput(output, start + 30 * kNanosecondsPerMillisecond, noSignals(), message))
      << message;
  const std::int64_t waited = monotonicNowNs() - start;
  EXPECT_GE(waited, 30 * kNanosecondsPerMillisecond);
  EXPECT_LT(waited, 2000 * kNanosecondsPerMillisecond);
  EXPECT_EQ(linesNotWritten(output), 7u);
  // The FIFO itself stays and no other file is left beside it.
  EXPECT_EQ(test::filesIn(dir), std::set<std::string>{"trace.fifo"});
}

}  // namespace
}  // namespace rtpsim
