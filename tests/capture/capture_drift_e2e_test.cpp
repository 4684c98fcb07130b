// End to end: the drift of captures made by rtpsim-profile, rtpsim and
// rtpsim-export. On captures without drift --remove-drift changes no
// entry, whatever the jitter; on one whose capture clock runs 100 ppm fast
// the drift is found and removed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/capture/capture_e2e_programs.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::kExportExe;
using test::kProfileExe;
using test::kRtpsimExe;
using test::run;

std::uint32_t loadLe32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

void storeLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    b[at + i] = static_cast<char>(v >> (8 * i));
  }
}

// Makes the capture clock of a classic microsecond pcap run `ppm` fast from
// its first frame on.
std::string withDrift(std::string pcap, double ppm) {
  std::size_t at = 24;
  std::int64_t first = -1;
  while (at + 16 <= pcap.size()) {
    const std::int64_t us = std::int64_t{loadLe32(pcap, at)} * 1000000 + loadLe32(pcap, at + 4);
    first = first < 0 ? us : first;
    const auto scaled = first + std::llround(static_cast<double>(us - first) * (1 + ppm * 1e-6));
    storeLe32(pcap, at, static_cast<std::uint32_t>(scaled / 1000000));
    storeLe32(pcap, at + 4, static_cast<std::uint32_t>(scaled % 1000000));
    at += 16 + loadLe32(pcap, at + 8);
  }
  return pcap;
}

// The run of `seconds` of one-frame packets through a profile of normal,
// uniform or Pareto jitter with losses (its first and last packets arrive),
// exported: the profile's entries, and the capture in the folder.
std::vector<std::int32_t> makeCapture(const test::TempDir& dir, int seconds,
                                      const std::string& distribution, int seed) {
  const std::size_t slots = static_cast<std::size_t>(seconds) * 50;
  const test::ProcessResult made =
      run(dir, kProfileExe,
          {"--count", std::to_string(slots), "--seed", std::to_string(seed), "--delay", "100",
           "--jitter", "30", "--distribution", distribution, "--loss-rate", "0.05", "-o",
           "profile.txt"});
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  std::vector<std::int32_t> profile = test::profileEntries(test::readFile(dir / "profile.txt"));
  profile.front() = profile.back() = 100;
  std::string text;
  for (std::int32_t e : profile) {
    text += std::to_string(e) + "\n";
  }
  test::writeFile(dir / "profile.txt", text);
  std::string stream;
  const std::string frame = test::g192FrameOfSize(6);
  for (std::size_t i = 0; i < slots; ++i) {
    stream += frame;
  }
  test::writeFile(dir / "in.g192", stream);
  EXPECT_EQ(
      run(dir, kRtpsimExe, {"profile.txt", "in.g192", "out.rtpg192", "trace.txt", "1"}).exitStatus,
      0);
  EXPECT_EQ(run(dir, kExportExe, {"out.rtpg192", "capture.pcap"}).exitStatus, 0);
  return profile;
}

struct FromCapture {
  std::vector<std::int32_t> entries;
  std::string driftLine;
};

FromCapture fromCapture(const test::TempDir& dir, const std::string& capture, bool removeDrift,
                        std::int32_t baseDelay) {
  std::vector<std::string> args{"--from-capture", capture,        "--clock-rate",
                                "1000",           "--base-delay", std::to_string(baseDelay)};
  if (removeDrift) {
    args.push_back("--remove-drift");
  }
  const test::ProcessResult r = run(dir, kProfileExe, args);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::size_t at = r.err.find("\ndrift:    ");
  const std::size_t end = at == std::string::npos ? at : r.err.find('\n', at + 1);
  return {test::profileEntries(r.out),
          at == std::string::npos ? "" : r.err.substr(at + 1, end - at - 1)};
}

struct DriftFree {
  int seconds;
  const char* distribution;
};

class NoDrift : public testing::TestWithParam<DriftFree> {};

TEST_P(NoDrift, RemovingDriftChangesNoEntry) {
  for (int seed = 1; seed <= 10; ++seed) {
    test::TempDir dir;
    makeCapture(dir, GetParam().seconds, GetParam().distribution, seed);
    const FromCapture kept = fromCapture(dir, "capture.pcap", false, 0);
    const FromCapture removed = fromCapture(dir, "capture.pcap", true, 0);
    EXPECT_EQ(removed.entries, kept.entries) << "seed " << seed << ": " << removed.driftLine;
    EXPECT_NE(removed.driftLine.find(", not significant: not removed"), std::string::npos)
        << "seed " << seed << ": " << removed.driftLine;
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, NoDrift,
                         testing::Values(DriftFree{30, "uniform"}, DriftFree{30, "normal"},
                                         DriftFree{30, "pareto"}, DriftFree{600, "uniform"},
                                         DriftFree{600, "normal"}, DriftFree{600, "pareto"}),
                         [](const testing::TestParamInfo<DriftFree>& info) {
                           return std::to_string(info.param.seconds) + "s_" +
                                  info.param.distribution;
                         });

// Ten minutes, the capture clock 100 ppm fast: 60 ms of drift. The estimate
// is within 10 ppm, and the profile after its removal within 1 ms of the
// run's for 99 % of the entries.
TEST(Drift, HundredPpmFastIsFoundAndRemoved) {
  for (const char* distribution : {"uniform", "normal", "pareto"}) {
    test::TempDir dir;
    const std::vector<std::int32_t> profile = makeCapture(dir, 600, distribution, 3);
    test::writeFile(dir / "fast.pcap", withDrift(test::readFile(dir / "capture.pcap"), 100));
    std::int32_t smallest = INT32_MAX;
    for (std::int32_t e : profile) {
      smallest = e >= 0 ? std::min(smallest, e) : smallest;
    }
    const FromCapture removed = fromCapture(dir, "fast.pcap", true, smallest);
    double ppm = 0;
    ASSERT_EQ(std::sscanf(removed.driftLine.c_str(), "drift: %lf ppm", &ppm), 1)
        << removed.driftLine;
    EXPECT_NEAR(ppm, 100, 10) << distribution;
    EXPECT_NE(removed.driftLine.find(", removed"), std::string::npos) << removed.driftLine;
    ASSERT_EQ(removed.entries.size(), profile.size()) << distribution;
    std::size_t close = 0;
    for (std::size_t k = 0; k < profile.size(); ++k) {
      close += std::abs(removed.entries[k] - profile[k]) <= 1 ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(close), 0.99 * static_cast<double>(profile.size()))
        << distribution;
    // Kept, the drift shows: the last delays are 60 ms too long.
    const FromCapture kept = fromCapture(dir, "fast.pcap", false, smallest);
    EXPECT_NEAR(kept.entries.back(), profile.back() + 60, 1) << distribution;
  }
}

}  // namespace
}  // namespace rtpsim
