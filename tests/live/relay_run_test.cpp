/*
 * Runs relayDatagrams on a background thread between loopback sockets and checks what comes out:
 * which datagrams, in what order, how early, and what the counts and the trace say. A test builds
 * a Relay from a delay profile, adjusts its plan, calls start(), sends to the address of relay.in
 * and collects from relay.receiver. The plan must be complete before start(), which prepares the
 * room from it. The thread writes ok, message and counts without a lock, so the tests read them
 * after joining it, mostly through finish(). A run ends by its datagram count, its duration or a
 * failed receive.
 */
#include "live/relay_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "live/relay_profile.h"
#include "tests/live/live_test_support.h"

namespace rtpsim {
namespace {

using test::addressOf;
using test::collect;

// A relay on loopback sockets, run on a thread of its own, its trace
// written to a file.
struct Relay {
  test::TempDir dir;
  UdpSocket in = test::loopbackReceiver();
  UdpSocket out;
  UdpSocket receiver = test::loopbackReceiver();
  RelayPlan plan;
  RelayRoom room;
  NonBlockingOutput trace;
  std::string traceText;
  ProgressLine progress;
  RelayCounts counts;
  std::string message;
  bool ok = false;
  // Must be joined before the Relay is destroyed, since destroying a joinable std::thread ends the
  // process. Its lambda holds this, so the Relay must also stay where it is while the thread runs.
  std::thread thread;

  explicit Relay(DelayProfile profile) {
    plan.profile = std::move(profile);
    plan.to = boundAddress(receiver);
    plan.queueBytes = std::size_t{1} << 20;
    // Computed from the profile and queueBytes, so both have to be set before. A test that wants
    // another limit overwrites it before start().
    plan.queueLimit = defaultQueueLimit(plan.profile, plan.queueBytes);
    plan.durationNs = 10000 * kNanosecondsPerMillisecond;  // a bound, should a datagram be lost
    openUdpSocket(AF_INET, out, message);
  }

  // Returns void because the ASSERT_ macros need it; a failed one leaves start() before a thread
  // exists.
  void start() {
    ASSERT_TRUE(prepareRelayRoom(plan, true, room, message)) << message;
    ASSERT_TRUE(openNonBlockingOutput(trace, dir / "trace.txt", "trace", 1 << 20, message));
    thread = std::thread([this] {
      // Stays 0, so with the empty mask beside it no signal takes part in ending a run.
      static const volatile std::sig_atomic_t never = 0;
      sigset_t mask;
      sigemptyset(&mask);
      ok = relayDatagrams(plan, room, in, out, never, mask, &trace, progress, counts, message);
    });
  }

  // Joins first: ok, message and the trace file are settled once the relay thread has returned.
  void finish() {
    thread.join();
    EXPECT_TRUE(ok) << message;
    traceText = test::readFile(dir / "trace.txt");
  }
};

TEST(RelayRun, ForwardsWhatTheProfileKeepsNotEarlierAndInOrderOfDueTime) {
  // At one datagram per 8 ms, the due times of the kept datagrams are at
  // least 5 ms apart, and three of them overtake earlier ones.
  Relay relay(DelayProfile{{3, 45, 4, 42, -1, 8, -1}});
  // Two passes through the seven entries: 10 datagrams are kept and 4 dropped. Number 1 is due at
  // 8 + 45 = 53 ms, number 2 at 16 + 4 = 20 ms, so 2 leaves before 1.
  constexpr std::size_t kCount = 14;
  relay.plan.count = kCount;
  relay.start();

  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  const SocketAddress to = boundAddress(relay.in);
  std::vector<std::int64_t> sentAt(kCount);
  const std::int64_t start = monotonicNowNs();
  for (std::size_t i = 0; i < kCount; ++i) {
    // Sleeps to a time counted from the start, so that a late wake-up does not shift the sendings
    // after it.
    sleepUntil(start + static_cast<std::int64_t>(i) * 8 * kNanosecondsPerMillisecond);
    // Taken before sending and on the realtime clock, which the kernel's receive times are
    // compared with. The relay cannot have received the datagram earlier, so sentAt plus the delay
    // is a true lower bound.
    sentAt[i] = realtimeNowNs();
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), to, error)) << error;
  }
  // Asks for all 14, though 10 should come, so that a datagram forwarded in spite of its -1 would
  // show up.
  const auto got = collect(relay.receiver, kCount, 500);
  relay.finish();

  // Exactly the kept ones, none earlier than its delay after its sending,
  // in order of due time.
  std::vector<std::size_t> expected;
  std::vector<std::int64_t> due(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::int32_t entry = relayEntry(relay.plan.profile, i, 0);
    due[i] = sentAt[i] + std::int64_t{entry} * kNanosecondsPerMillisecond;
    if (entry >= 0) {
      expected.push_back(i);
    }
  }
  std::vector<std::size_t> kept;
  for (const test::Received& r : got) {
    // The last byte carries the number; the comparison with the whole datagram below confirms it.
    const std::size_t i = r.bytes.back();
    kept.push_back(i);
    EXPECT_EQ(r.bytes, test::numberedDatagram(i));
    EXPECT_GE(r.kernelTimeNs, due[i]) << "datagram " << i;
  }
  // Overtaking makes the order of arrival differ from the order of sending. Sorting leaves just
  // the question of which ones came; their order is checked separately below.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, expected);
  test::expectInOrderOfDueTime(got, relay.traceText);

  EXPECT_EQ(relay.counts.received, kCount);
  EXPECT_EQ(relay.counts.forwarded, expected.size());
  EXPECT_EQ(relay.counts.droppedByProfile, kCount - expected.size());
  EXPECT_EQ(relay.counts.droppedByQueue, 0u);

  test::expectRelayTrace(relay.traceText, relay.plan.profile, 0, kCount);
}

TEST(RelayRun, BurstsLargerThanABatchAndTheQueueLimitGoThroughWholeAndInOrder) {
  // Bursts of 200 datagrams at once: each is taken in several batches and
  // forwarded 30 ms later in batches. With no delay, a burst is more than
  // the queue limit of 50 (one millisecond at 50,000 datagrams a second):
  // the datagrams due leave to make room, and none is dropped.
  for (const std::int32_t delay : {30, 0}) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    constexpr std::size_t kBursts = 10;
    constexpr std::size_t kBurst = 200;
    Relay relay(DelayProfile{{delay}});
    relay.plan.count = kBursts * kBurst;
    relay.start();
    UdpSocket sender;
    std::string message;
    ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t i = 0; i < kBursts * kBurst; ++i) {
      std::vector<std::uint8_t> bytes = test::numberedDatagram(i % 100);
      // The number i % 100 repeats within a burst, so bytes 2 and 3 take i itself, high byte
      // first, to tell all 2000 datagrams apart: 1999 becomes 0x07, 0xCF.
      bytes[2] = static_cast<std::uint8_t>(i >> 8);
      bytes[3] = static_cast<std::uint8_t>(i);
      int error = 0;
      ASSERT_TRUE(sendDatagram(sender, bytes, boundAddress(relay.in), error)) << error;
      sent.push_back(std::move(bytes));
      // The pause keeps the delayed case under its limit: at most seven bursts, 1400 datagrams,
      // can be sent within 30 ms, and 1550 may wait.
      if (i % kBurst == kBurst - 1) {
        ::usleep(5000);
      }
    }
    const auto got = collect(relay.receiver, sent.size(), 1000);
    relay.finish();
    // Fifty for each millisecond of delay and fifty more: 31 * 50 = 1550 for 30 ms, 1 * 50 for
    // none.
    EXPECT_EQ(relay.plan.queueLimit, delay == 0 ? 50u : 1550u);
    EXPECT_EQ(relay.counts.received, sent.size());
    EXPECT_EQ(relay.counts.forwarded, sent.size());
    EXPECT_EQ(relay.counts.droppedByQueue, 0u);
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].bytes, sent[i]) << "datagram " << i;
    }
    // One line for each datagram and one for the header.
    EXPECT_EQ(std::count(relay.traceText.begin(), relay.traceText.end(), '\n'),
              static_cast<std::ptrdiff_t>(sent.size() + 1));
  }
}

TEST(RelayRun, TheQueueLimitDropsTheNewestAndCountsThem) {
  // The delay of 300 ms keeps the first two waiting while the other three arrive, so these find
  // the queue full.
  Relay relay(DelayProfile{{300}});
  relay.plan.queueLimit = 2;
  relay.plan.count = 5;
  relay.start();
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  for (std::size_t i = 0; i < 5; ++i) {
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), boundAddress(relay.in), error))
        << error;
  }
  const auto got = collect(relay.receiver, 5, 600);
  relay.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, test::numberedDatagram(0));
  EXPECT_EQ(got[1].bytes, test::numberedDatagram(1));
  EXPECT_EQ(relay.counts.forwarded, 2u);
  EXPECT_EQ(relay.counts.droppedByQueue, 3u);
  std::size_t dropped = 0;
  // A dropped datagram has -1 in place of its time in the fourth field, hence the semicolons on
  // both sides.
  for (std::size_t at = relay.traceText.find(";-1;"); at != std::string::npos;
       at = relay.traceText.find(";-1;", at + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 3u) << relay.traceText;
  // rfind from position 0 tests for a prefix. The lateness after it differs from run to run and is
  // not compared.
  EXPECT_EQ(relaySummary(relay.counts)
                .rfind("received 5, forwarded 2, dropped by the profile 0, dropped by the queue "
                       "limit 3 (2 datagrams, 1048576 bytes), largest lateness ",
                       0),
            0u)
      << relaySummary(relay.counts);
}

TEST(RelayRun, AcceptsTheNamedSenderOnly) {
  Relay relay(DelayProfile{{0}});
  // Port 0 has to match whatever port the sender uses, as the kernel picks the one that friendly
  // is bound to below.
  relay.plan.from = {addressOf("127.0.0.2:0")};
  relay.plan.count = 3;
  relay.start();
  std::string message;
  UdpSocket friendly;
  UdpSocket stranger;
  ASSERT_TRUE(openUdpSocket(AF_INET, friendly, message));
  ASSERT_TRUE(bindUdpSocket(friendly, addressOf("127.0.0.2:0"), message)) << message;
  ASSERT_TRUE(openUdpSocket(AF_INET, stranger, message));
  ASSERT_TRUE(bindUdpSocket(stranger, addressOf("127.0.0.1:0"), message)) << message;
  const SocketAddress to = boundAddress(relay.in);
  int error = 0;
  // The stranger sends 0, 2 and 4, the friendly socket 1, 3 and 5. The third accepted datagram is
  // thus the last one sent, and the strangers' three have been counted as ignored before the count
  // ends the run.
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(
        sendDatagram(i % 2 == 0 ? stranger : friendly, test::numberedDatagram(i), to, error))
        << error;
  }
  const auto got = collect(relay.receiver, 3, 1000);
  relay.finish();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(got[k].bytes, test::numberedDatagram(2 * k + 1)) << k;
  }
  EXPECT_EQ(relay.counts.received, 3u);
  EXPECT_EQ(relay.counts.ignored, 3u);
}

TEST(RelayRun, AReceiveThatFailsSaysWhere) {
  // A stream socket that is not connected: every receive on it fails.
  Relay relay(DelayProfile{{0}});
  // Replaced as a whole first, so that setting fd below does not overwrite the descriptor of the
  // socket opened by the constructor.
  relay.in = UdpSocket();
  relay.in.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(relay.in.fd, 0);
  std::string message;
  ASSERT_TRUE(bindUdpSocket(relay.in, addressOf("127.0.0.1:0"), message)) << message;
  relay.start();
  // Joined directly, because finish() expects success and reads the trace, and here the failed run
  // must leave no trace file.
  relay.thread.join();
  EXPECT_FALSE(relay.ok);
  EXPECT_FALSE(test::fileExists(relay.dir / "trace.txt"));
  EXPECT_EQ(relay.message, "cannot receive: " + formatAddress(boundAddress(relay.in)) +
                               ": Transport endpoint is not connected");
}

TEST(RelayRun, TheDurationEndsAQuietRun) {
  Relay relay(DelayProfile{{0}});
  relay.plan.durationNs = 30 * kNanosecondsPerMillisecond;
  // Read before start(), so the time measured includes the whole run and cannot come out shorter
  // than it.
  const std::int64_t start = monotonicNowNs();
  relay.start();
  relay.finish();
  EXPECT_GE(monotonicNowNs() - start, relay.plan.durationNs);
  EXPECT_EQ(relay.counts.received, 0u);
  EXPECT_EQ(relay.traceText, "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n");
}

}  // namespace
}  // namespace rtpsim
