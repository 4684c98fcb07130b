#include "tests/live/live_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "live/relay_profile.h"

namespace rtpsim::test {

std::vector<std::uint8_t> numberedDatagram(std::size_t i) {
  std::vector<std::uint8_t> bytes(30 + i, 0xA5);
  bytes[0] = 0x80;
  bytes[1] = 96;
  bytes[2] = static_cast<std::uint8_t>((500 + i) >> 8);
  bytes[3] = static_cast<std::uint8_t>(500 + i);
  bytes.back() = static_cast<std::uint8_t>(i);
  return bytes;
}

void expectRelayTrace(const std::string& trace, const DelayProfile& profile, std::int32_t offset,
                      std::size_t count) {
  std::istringstream lines(trace);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "# frameId;rtpSeqNo;rtpTs;rcvTime;size");
  unsigned long long previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for datagram " << i;
    unsigned long long index = 0, seq = 0, received = 0, size = 0;
    long long forwarded = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu;%llu;%llu;%lld;%llu", &index, &seq, &received,
                          &forwarded, &size),
              5)
        << line;
    const std::int32_t entry = relayEntry(profile, i, offset);
    EXPECT_EQ(index, i) << line;
    EXPECT_EQ(seq, 500 + i) << line;
    EXPECT_EQ(size, 30 + i) << line;
    EXPECT_EQ(forwarded, entry < 0 ? -1 : static_cast<long long>(received) + entry) << line;
    EXPECT_GE(received, previous) << line;
    previous = received;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

std::uint16_t freePort(const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  const UdpSocket socket = loopbackReceiver(v6 ? "[" + host + "]:0" : host + ":0");
  return addressPort(boundAddress(socket));
}

bool waitUntilBound(const SocketAddress& address, int limitMs) {
  const std::int64_t end = monotonicNowNs() + std::int64_t{limitMs} * kNanosecondsPerMillisecond;
  for (;;) {
    if (addressInUse(address)) {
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

namespace {

void killChild(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

}  // namespace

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
  killChild(pid);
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
