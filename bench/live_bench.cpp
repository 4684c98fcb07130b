// Measures rtpsim-play and rtpsim-relay on loopback: one case per run,
// printed as one line of NAME=VALUE fields for bench/live_run.
//
//   rtpsim-live-bench play  RATE SECONDS BUILD_DIR
//   rtpsim-live-bench relay RATE SECONDS BUILD_DIR [QUEUE_LIMIT DELAY_MS]
//
// play: a packet file of RATE packets per second for SECONDS (one frame of
// 80 words each) is played to a socket of this program, which takes the
// kernel's receive time of every datagram. Its due time is the packet's
// arrival time after the start of the play; as that start is not seen from
// here, lateness is measured against the least late datagram, which takes
// out the fixed part (start-up, the loopback path) and keeps the
// scheduling error. rtpsim-play's own summary (against its own start) is
// passed on too.
//
// relay: this program sends RATE datagrams per second for SECONDS, on
// absolute deadlines, through rtpsim-relay back to itself. The profile has
// 1,000 entries: 2 % losses, the others delays of 20 to 120 ms (or, with
// QUEUE_LIMIT and DELAY_MS, every entry DELAY_MS and that queue limit, to
// see the memory of a full queue). Lateness is the receive time minus the
// sending time plus the delay: absolute, including two loopback hops.
//
// Both report the datagrams lost beyond the profile's, lateness
// percentiles, the program's CPU time per datagram and its peak resident
// memory.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/types.h"
#include "live/pacing.h"
#include "live/relay_profile.h"
#include "live/udp_socket.h"
#include "output/rtp_g192_writer.h"

extern char** environ;

namespace rtpsim::bench {
namespace {

constexpr std::uint16_t kWords = 80;
constexpr std::size_t kRelayDatagramSize = 172;

struct Child {
  pid_t pid = -1;
  std::string errPath;
};

bool spawn(const std::vector<std::string>& argv, const std::string& errPath, Child& child) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const int status = posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  child.errPath = errPath;
  if (status != 0) {
    std::fprintf(stderr, "rtpsim-live-bench: cannot run %s: %s\n", args[0], std::strerror(status));
    return false;
  }
  return true;
}

struct Finished {
  int status = -1;
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  std::string err;
};

Finished finish(const Child& child) {
  Finished f;
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.maxRssKiB = usage.ru_maxrss;
  std::ifstream in(child.errPath);
  std::getline(in, f.err, '\0');
  while (!f.err.empty() && f.err.back() == '\n') {
    f.err.pop_back();
  }
  return f;
}

struct Arrival {
  std::uint32_t id = 0;
  std::int64_t kernelTimeNs = 0;
};

// Receives until `expected` datagrams came, `quietMs` passed without one, or
// `limitNs` (monotonic) is reached. A datagram's id is its RTP timestamp.
std::vector<Arrival> receiveAll(const UdpSocket& socket, std::size_t expected, int quietMs,
                                std::int64_t limitNs) {
  std::vector<Arrival> got;
  got.reserve(expected);
  std::vector<std::uint8_t> buffer(kMaxDatagramSize);
  while (got.size() < expected && monotonicNowNs() < limitNs) {
    pollfd p{socket.fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) != 1) {
      break;
    }
    ReceivedDatagram d;
    int error = 0;
    while (receiveDatagram(socket, buffer, d, error) == ReceiveStatus::datagram) {
      if (d.size >= 8) {
        got.push_back(Arrival{(std::uint32_t{buffer[4]} << 24) | (std::uint32_t{buffer[5]} << 16) |
                                  (std::uint32_t{buffer[6]} << 8) | buffer[7],
                              d.kernelTimeNs});
      }
    }
  }
  return got;
}

// The value at rank ceil(p × N) of the sorted values.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  rank = std::clamp<std::size_t>(rank, 1, values.size());
  return values[rank - 1];
}

void printResult(const char* kind, unsigned rate, unsigned seconds, std::size_t sent,
                 std::size_t expected, std::size_t received, std::vector<double> latenessUs,
                 const Finished& f, std::size_t forwarded, const std::string& extra) {
  const double cpuUs = forwarded == 0 ? 0 : f.cpuSeconds * 1e6 / static_cast<double>(forwarded);
  std::printf(
      "case=%s rate=%u seconds=%u sent=%zu expected=%zu received=%zu lost=%zu p50_us=%.1f "
      "p99_us=%.1f max_us=%.1f cpu_us_per_datagram=%.2f maxrss_kib=%ld status=%d%s "
      "summary=\"%s\"\n",
      kind, rate, seconds, sent, expected, received, expected - std::min(expected, received),
      percentile(latenessUs, 0.5), percentile(latenessUs, 0.99), percentile(latenessUs, 1.0), cpuUs,
      f.maxRssKiB, f.status, extra.c_str(), f.err.c_str());
}

// A socket with receive times on a port of 127.0.0.1 that the kernel
// chooses.
bool openLoopbackReceiver(UdpSocket& socket) {
  std::string message;
  SocketAddress any;
  if (!parseSocketAddress("127.0.0.1:0", true, any, message) ||
      !openReceivingSocket(any, socket, message)) {
    std::fprintf(stderr, "rtpsim-live-bench: %s\n", message.c_str());
    return false;
  }
  return true;
}

std::string tempDir() {
  std::string templ =
      (std::filesystem::temp_directory_path() / "rtpsim-live-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return templ;
}

int benchPlay(unsigned rate, unsigned seconds, const std::string& build) {
  const std::string dir = tempDir();
  const std::size_t count = std::size_t{rate} * seconds;
  // One frame: sync word, word count, soft bits.
  std::vector<std::uint8_t> words(2 * std::size_t{kWords});
  for (std::size_t i = 0; i < words.size(); i += 2) {
    words[i] = (i / 2) % 3 == 0 ? 0x81 : 0x7F;
  }
  const G192Frame frame{words.data(), kWords};
  std::vector<RtpFrameRecord> records(count);
  for (std::size_t k = 0; k < count; ++k) {
    records[k].rcvTime = static_cast<std::uint32_t>(20 + k * 1000 / rate);
    records[k].rtpSeqNo = static_cast<std::uint16_t>(k);
    records[k].rtpTs = static_cast<std::uint32_t>(k);
    records[k].frame = &frame;
  }
  const std::string packetFile = dir + "/stream.rtpg192";
  std::string message;
  if (!writeRtpG192Bitstream(records, packetFile, message)) {
    std::fprintf(stderr, "rtpsim-live-bench: %s", message.c_str());
    return 1;
  }
  UdpSocket receiver;
  if (!openLoopbackReceiver(receiver)) {
    return 1;
  }
  Child child;
  if (!spawn({build + "/rtpsim-play", packetFile, formatAddress(boundAddress(receiver))},
             dir + "/stderr", child)) {
    return 1;
  }
  const std::vector<Arrival> got = receiveAll(
      receiver, count, 3000, monotonicNowNs() + (std::int64_t{seconds} + 20) * 1000000000);
  const Finished f = finish(child);
  // Offsets from the due times (relative to time 0), less the smallest.
  std::vector<double> offsets;
  for (const Arrival& a : got) {
    if (a.id < count) {
      offsets.push_back(
          static_cast<double>(a.kernelTimeNs - std::int64_t{records[a.id].rcvTime} * 1000000) /
          1e3);
    }
  }
  const double least = offsets.empty() ? 0 : *std::min_element(offsets.begin(), offsets.end());
  for (double& o : offsets) {
    o -= least;
  }
  printResult("play", rate, seconds, count, count, got.size(), offsets, f, count, "");
  std::filesystem::remove_all(dir);
  return 0;
}

int benchRelay(unsigned rate, unsigned seconds, const std::string& build, long queueLimit,
               int delayMs) {
  const std::string dir = tempDir();
  const std::size_t count = std::size_t{rate} * seconds;
  DelayProfile profile;
  std::uint64_t state = 12345;
  for (int i = 0; i < 1000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const auto r = static_cast<std::uint32_t>(state >> 33);
    profile.entries.push_back(delayMs >= 0  ? delayMs
                              : r % 50 == 0 ? -1
                                            : 20 + static_cast<int>(r % 101));
  }
  std::string text;
  for (std::int32_t e : profile.entries) {
    text += std::to_string(e) + "\n";
  }
  std::ofstream(dir + "/profile.txt") << text;

  UdpSocket receiver;
  SocketAddress listen;
  {
    // A free port for the relay to listen on.
    UdpSocket probe;
    if (!openLoopbackReceiver(receiver) || !openLoopbackReceiver(probe)) {
      return 1;
    }
    listen = boundAddress(probe);
  }
  std::vector<std::string> argv = {build + "/rtpsim-relay", "--profile", dir + "/profile.txt",
                                   "--count", std::to_string(count)};
  if (queueLimit > 0) {
    argv.insert(argv.end(), {"--queue-limit", std::to_string(queueLimit)});
  }
  argv.insert(argv.end(), {formatAddress(listen), formatAddress(boundAddress(receiver))});
  Child child;
  if (!spawn(argv, dir + "/stderr", child)) {
    return 1;
  }
  const std::int64_t waitEnd = monotonicNowNs() + 5000000000;
  while (!addressInUse(listen) && monotonicNowNs() < waitEnd) {
    ::usleep(5000);
  }

  std::vector<std::int64_t> sentAt(count);
  std::thread sender([&] {
    tightenTimerSlack();
    UdpSocket socket;
    std::string m;
    openUdpSocket(AF_INET, socket, m);
    std::vector<std::uint8_t> bytes(kRelayDatagramSize, 0x55);
    bytes[0] = 0x80;
    bytes[1] = 96;
    const std::int64_t start = monotonicNowNs() + 10000000;
    for (std::size_t k = 0; k < count; ++k) {
      sleepUntil(start + static_cast<std::int64_t>(k * 1000000000 / rate));
      bytes[2] = static_cast<std::uint8_t>(k >> 8);
      bytes[3] = static_cast<std::uint8_t>(k);
      for (int b = 0; b < 4; ++b) {
        bytes[static_cast<std::size_t>(4 + b)] = static_cast<std::uint8_t>(k >> (24 - 8 * b));
      }
      sentAt[k] = realtimeNowNs();
      int error = 0;
      sendDatagram(socket, bytes, listen, error);
    }
  });
  std::size_t expected = 0;
  for (std::size_t k = 0; k < count; ++k) {
    expected += relayEntry(profile, k, 0) >= 0 ? 1 : 0;
  }
  const std::vector<Arrival> got =
      receiveAll(receiver, expected, std::max(delayMs, 0) + 3000,
                 monotonicNowNs() + (std::int64_t{seconds} + 20) * 1000000000);
  sender.join();
  const Finished f = finish(child);
  std::vector<double> lateness;
  for (const Arrival& a : got) {
    if (a.id < count) {
      const std::int64_t due = sentAt[a.id] + std::int64_t{relayEntry(profile, a.id, 0)} * 1000000;
      lateness.push_back(static_cast<double>(a.kernelTimeNs - due) / 1e3);
    }
  }
  const std::size_t limit = queueLimit > 0 ? static_cast<std::size_t>(queueLimit)
                                           : defaultQueueLimit(profile, std::uint64_t{64} << 20);
  const std::string extra = " queue_limit=" + std::to_string(limit) +
                            " queue_bound_kib=" + std::to_string(limit * kRelayDatagramSize / 1024);
  printResult(queueLimit > 0 ? "relay-full-queue" : "relay", rate, seconds, count, expected,
              got.size(), lateness, f, got.size(), extra);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace rtpsim::bench

int main(int argc, char** argv) {
  const std::string usage =
      "Usage: rtpsim-live-bench play|relay RATE SECONDS BUILD_DIR [QUEUE_LIMIT DELAY_MS]\n";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  if (argc != 5 && argc != 7) {
    std::fputs(usage.c_str(), stderr);
    return 1;
  }
  const std::string kind = argv[1];
  const unsigned rate = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  if (rate == 0 || rate > 100000 || seconds == 0 || seconds > 3600) {
    std::fputs(usage.c_str(), stderr);
    return 1;
  }
  rtpsim::tightenTimerSlack();
  if (kind == "play") {
    return rtpsim::bench::benchPlay(rate, seconds, argv[4]);
  }
  if (kind == "relay") {
    const long limit = argc == 7 ? std::strtol(argv[5], nullptr, 10) : 0;
    const int delay = argc == 7 ? static_cast<int>(std::strtol(argv[6], nullptr, 10)) : -1;
    return rtpsim::bench::benchRelay(rate, seconds, argv[4], limit, delay);
  }
  std::fputs(usage.c_str(), stderr);
  return 1;
}
