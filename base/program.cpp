#include "base/program.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "base/error_message.h"
#include "base/output_file.h"

namespace rtpsim {

namespace {

// Removes the temporary files, then lets the signal end the process as it
// would have: the default action is restored and the signal raised again,
// to be delivered once the handler returns.
extern "C" void onTerminatingSignal(int sig) {
  removeTemporaryOutputs();
  std::signal(sig, SIG_DFL);
  ::raise(sig);
}

bool closedStandardOutput = false;

// Ends the process by SIGPIPE, which the program ignored to see its write
// faults.
void endAsClosedPipe() {
  removeTemporaryOutputs();
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGPIPE);
}

}  // namespace

void noteWriteFault(int fd, int error) {
  if (error != EPIPE) {
    return;
  }
  struct stat written {};
  struct stat out {};
  closedStandardOutput = closedStandardOutput || fd == STDOUT_FILENO ||
                         (::fstat(fd, &written) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                          written.st_dev == out.st_dev && written.st_ino == out.st_ino);
}

bool standardOutputClosed() {
  return closedStandardOutput;
}

void ignoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void removeTemporaryFilesOnSignals() {
  for (int sig : kTerminatingSignals) {
    struct sigaction current {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = onTerminatingSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;
    ::sigaction(sig, &handler, nullptr);
  }
}

int runProgram(std::string_view program, const std::function<bool(std::string& message)>& body) {
  ignoreWriteSignals();
  removeTemporaryFilesOnSignals();
  std::string message;
  bool ok = false;
  try {
    ok = body(message);
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  }
  if (!ok && closedStandardOutput) {
    endAsClosedPipe();
  }
  if (!ok) {
    printError(program, message);
    return 1;
  }
  return 0;
}

}  // namespace rtpsim
