#include "tests/live/live_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace rtpsim::test {

std::uint16_t freePort(const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  const UdpSocket socket = loopbackReceiver(v6 ? "[" + host + "]:0" : host + ":0");
  return addressPort(boundAddress(socket));
}

bool waitUntilBound(const SocketAddress& address, int limitMs) {
  const std::int64_t end = monotonicNowNs() + std::int64_t{limitMs} * kNanosecondsPerMillisecond;
  for (;;) {
    UdpSocket probe;
    std::string message;
    if (!openUdpSocket(addressFamily(address), probe, message)) {
      return false;
    }
    if (::bind(probe.fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
        errno == EADDRINUSE) {
      return true;
    }
    if (monotonicNowNs() >= end) {
      return false;
    }
    ::usleep(2000);
  }
}

Background::Background(Background&& other) noexcept
    : pid(other.pid), capture(std::move(other.capture)) {
  other.pid = -1;
}

Background::~Background() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

Background startProcess(const std::vector<std::string>& argv, const std::string& workDir) {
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
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return process;
}

ProcessResult waitProcess(Background& process, int limitMs) {
  ProcessResult result;
  if (process.pid <= 0) {
    return result;
  }
  const std::int64_t end = monotonicNowNs() + std::int64_t{limitMs} * kNanosecondsPerMillisecond;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
    if (monotonicNowNs() >= end) {
      ::kill(process.pid, SIGKILL);
      ::waitpid(process.pid, &status, 0);
      break;
    }
    ::usleep(2000);
  }
  process.pid = -1;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  result.out = readFile(*process.capture / "stdout");
  result.err = readFile(*process.capture / "stderr");
  return result;
}

}  // namespace rtpsim::test
