/*
 * Text gathers in one string, of which the bytes from `head` on are still to be written. Opening
 * picks a mode by the kind of descriptor, and a flush writes until the target takes no more,
 * leaving `head` where the next one resumes. A loop offers text, flushes, and polls for what
 * remains; finishing drains until a deadline, counts the lines left and commits the file. Blocking
 * mode instead hands all held text to the file at once.
 */
#include "live/nonblocking_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/error_message.h"
#include "live/pacing.h"

namespace rtpsim {

namespace {

std::uint64_t countLines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// How to write to `fd` without waiting, the file's own descriptor for one
// the program opened itself (`owned`).
OutputMode chooseMode(int fd, bool owned, int& ownFd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
    return OutputMode::blocking;
  }
  if (S_ISSOCK(st.st_mode)) {
    return OutputMode::socket;
  }
  if (owned) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      return OutputMode::nonBlocking;
    }
    return OutputMode::pollFirst;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ownFd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return ownFd >= 0 ? OutputMode::nonBlocking : OutputMode::pollFirst;
}

// One write of what is held, without waiting: the bytes taken, 0 when the
// target takes none now, or -1 with errno set.
ssize_t writeSome(const NonBlockingOutput& output, const char* bytes, std::size_t size) {
  switch (output.mode) {
    case OutputMode::socket:
      // MSG_NOSIGNAL turns a closed peer into an EPIPE result instead of a SIGPIPE signal.
      return ::send(output.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case OutputMode::pollFirst: {
      pollfd p{output.fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1) {
        errno = EAGAIN;
        return -1;
      }
      if ((p.revents & POLLOUT) == 0) {
        // EPIPE makes flushOutput fail; with EAGAIN it would keep the text and try again later.
        errno = (p.revents & POLLERR) != 0 ? EPIPE : EAGAIN;
        return -1;
      }
      return ::write(output.fd, bytes, std::min<std::size_t>(size, PIPE_BUF));
    }
    case OutputMode::blocking:
    case OutputMode::nonBlocking:
      break;
  }
  return ::write(output.fd, bytes, size);
}

bool isFifo(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Opens the FIFO of `output` if it has a reader now. False with the
// message when it cannot be opened for another reason.
bool openFifo(NonBlockingOutput& output, std::string& message) {
  const int fd = ::open(output.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // ENXIO is how a write-only, non-blocking open reports a FIFO that nobody has open for reading.
  if (fd < 0 && errno == ENXIO) {
    output.awaitingReader = true;
    return true;
  }
  if (fd < 0) {
    message = fileFault("cannot create " + output.what, displayPath(output.path, false), errno);
    return false;
  }
  output.awaitingReader = false;
  output.fd = output.ownFd = fd;
  output.mode = OutputMode::nonBlocking;
  return true;
}

}  // namespace

NonBlockingOutput::~NonBlockingOutput() {
  if (ownFd >= 0) {
    ::close(ownFd);
  }
}

bool openNonBlockingOutput(NonBlockingOutput& output, const std::string& path,
                           std::string_view what, std::size_t limit, std::string& message) {
  output.path = path;
  output.what = std::string(what);
  output.limit = limit;
  output.buffer.reserve(limit);
  // Opened as output_file.h would open it, but without waiting for a reader.
  if (isFifo(path)) {
    return openFifo(output, message);
  }
  if (!output.file.open(path, what, message)) {
    return false;
  }
  output.mode = output.file.target.empty()
                    ? chooseMode(output.file.fd, output.file.ownsFd, output.ownFd)
                    : OutputMode::blocking;
  // When nothing was opened anew this repeats the file's descriptor, which is why the destructor
  // closes `ownFd` and not `fd`.
  output.fd = output.ownFd >= 0 ? output.ownFd : output.file.fd;
  return true;
}

void offerText(NonBlockingOutput& output, std::string& text) {
  if (!output.cut && output.buffer.size() - output.head + text.size() > output.limit) {
    output.cut = true;
  }
  if (output.cut) {
    output.refusedLines += countLines(text);
  } else {
    // Written bytes are dropped only when the append would outgrow the reserved room. With limit
    // and capacity 100, 90 bytes buffered, `head` 60 and 50 new ones, 30 + 50 is within the limit;
    // the 60 go, and 80 are held without reallocation.
    if (output.buffer.size() + text.size() > output.buffer.capacity()) {
      output.buffer.erase(0, output.head);
      output.head = 0;
    }
    output.buffer += text;
  }
  text.clear();
}

bool flushOutput(NonBlockingOutput& output, std::size_t minimum, std::string& message) {
  if (output.awaitingReader && !openFifo(output, message)) {
    return false;
  }
  const std::size_t held = output.buffer.size() - output.head;
  // Has to come before the mode test: a FIFO still without a reader has the default mode,
  // blocking, and its `file` was never opened.
  if (held == 0 || held < minimum || output.awaitingReader) {
    return true;
  }
  if (output.mode == OutputMode::blocking) {
    const bool written =
        output.file.write(std::string_view(output.buffer).substr(output.head), message);
    // Cleared even after a failed write, so the same text is not written again by a later flush.
    output.buffer.clear();
    output.head = 0;
    return written;
  }
  while (output.head < output.buffer.size()) {
    const ssize_t n =
        writeSome(output, output.buffer.data() + output.head, output.buffer.size() - output.head);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    }
    // A write that takes nothing sets no errno, so EIO stands in for the reason; treating it as
    // progress would loop forever.
    if (n <= 0) {
      message = fileFault("cannot write " + output.what, displayPath(output.path, false),
                          n < 0 ? errno : EIO);
      output.file.discard();
      return false;
    }
    output.head += static_cast<std::size_t>(n);
  }
  output.buffer.clear();
  output.head = 0;
  return true;
}

int descriptorToPoll(const NonBlockingOutput& output, std::size_t minimum) {
  const std::size_t held = output.buffer.size() - output.head;
  return output.mode != OutputMode::blocking && held != 0 && held >= minimum ? output.fd : -1;
}

bool finishOutput(NonBlockingOutput& output, std::int64_t deadlineNs, const sigset_t& waitMask,
                  std::string& message) {
  if (!flushOutput(output, 1, message)) {
    return false;
  }
  for (std::int64_t now = monotonicNowNs(); output.head < output.buffer.size() && now < deadlineNs;
       now = monotonicNowNs()) {
    // A FIFO without a reader has nothing to poll: its open is tried again.
    const std::int64_t left =
        output.awaitingReader ? std::min(deadlineNs - now, kReaderRetryNs) : deadlineNs - now;
    const timespec timeout{static_cast<time_t>(left / 1000000000),
                           static_cast<long>(left % 1000000000)};
    // While a FIFO has no reader `fd` is -1, which ppoll ignores, so the call is a plain sleep
    // that signals let through by `waitMask` can end early.
    pollfd p{output.fd, POLLOUT, 0};
    const int ready = ::ppoll(&p, 1, &timeout, &waitMask);
    if ((ready == 1 || output.awaitingReader) && !flushOutput(output, 1, message)) {
      return false;
    }
  }
  // Counting newlines from `head` includes a line cut midway: with "ab\ncd\n" and `head` at 4,
  // "d\n" is left and counts as one.
  output.refusedLines += countLines(std::string_view(output.buffer).substr(output.head));
  output.buffer.clear();
  output.head = 0;
  if (output.ownFd >= 0) {
    ::close(output.ownFd);
    // Reset so that the destructor does not close the number a second time, when it may already
    // belong to another open file.
    output.ownFd = -1;
  }
  return output.file.commit(message);
}

std::uint64_t linesNotWritten(const NonBlockingOutput& output) {
  return output.refusedLines;
}

}  // namespace rtpsim
