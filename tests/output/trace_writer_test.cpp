#include "output/trace_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/types.h"
#include "output/trace_format.h"
#include "tests/output/writer_targets.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// The line as the standard library prints its numbers.
std::string printedLine(const TraceLine& l) {
  std::string line;
  const auto put = [&line](std::uint32_t value, char after) {
    char digits[10];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    line += after;
  };
  put(l.frameId, ';');
  put(l.rtpSeqNo, ';');
  put(l.rtpTs, ';');
  if (l.lost) {
    line += "-1;";
  } else {
    put(l.rcvTime, ';');
  }
  put(l.words / 8u, '\n');
  return line;
}

// The trace that a writer on a memory stream makes of `lines`, added in
// runs of `run` lines (0: all at once).
std::string written(const std::vector<TraceLine>& lines, std::size_t run = 0) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  EXPECT_NE(memory, nullptr);
  TraceWriter trace;
  attachTrace(trace, memory, "memory");
  const std::span<const TraceLine> all(lines);
  for (std::size_t k = 0; k < lines.size(); k += run == 0 ? lines.size() : run) {
    addTraceLines(trace, all.subspan(k, std::min(run == 0 ? lines.size() : run, lines.size() - k)));
  }
  std::string message;
  EXPECT_TRUE(closeTrace(trace, message)) << message;
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(TraceWriter, PrintsTheFiveFields) {
  struct Case {
    const char* name;
    TraceLine line;
    const char* text;
  } cases[] = {
      {"arrived", {3, 3, 60, false, 110, 264}, "3;3;60;110;33\n"},
      {"lost", {1, 1, 20, true, 0, 264}, "1;1;20;-1;33\n"},
      {"132 words", {0, 0, 0, false, 0, 132}, "0;0;0;0;16\n"},
      {"7 words", {0, 0, 0, false, 0, 7}, "0;0;0;0;0\n"},
      {"largest values",
       {4294967295u, 65535, 4294967295u, false, 4294967295u, 10000},
       "4294967295;65535;4294967295;4294967295;1250\n"},
      {"arrival past 2^31", {1, 2, 20, false, 2147483648u, 8}, "1;2;20;2147483648;1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written({c.line}), std::string(kTraceHeader) + c.text) << c.name;
  }
}

// Every number of digits, at its bounds, prints as the standard library
// prints it.
TEST(TraceWriter, PrintsNumbersOfEveryLength) {
  std::vector<std::uint32_t> values = {0, 4294967295u};
  for (std::uint64_t power = 10; power <= 1'000'000'000; power *= 10) {
    for (std::uint64_t v : {power - 1, power, power + 1, 3 * power + 7}) {
      values.push_back(static_cast<std::uint32_t>(v));
    }
  }
  for (std::uint32_t v : values) {
    const std::string n = std::to_string(v);
    EXPECT_EQ(written({TraceLine{v, 7, v, false, v, 8}}),
              std::string(kTraceHeader) + n + ";7;" + n + ";" + n + ";1\n");
  }
}

// The writer follows each field from line to line by its digits; whatever
// the steps (growing by one, by a timestamp's 20 or more, across a new
// digit, falling back, wrapping), its lines are those the standard library
// prints, whether added at once or in runs.
TEST(TraceWriter, LinesAsTheStandardLibraryPrintsThem) {
  std::vector<TraceLine> lines;
  for (std::uint32_t start : {0u, 5u, 95u, 985u, 9'999'990u, 999'999'990u, 4'294'967'280u}) {
    for (std::uint32_t k = 0; k < 15; ++k) {
      const std::uint32_t id = start + k;
      lines.push_back(TraceLine{id, static_cast<std::uint16_t>(65530 + id), 20 * id, id % 5 == 0,
                                20 * id + 400, static_cast<std::uint16_t>(id % 3 == 0 ? 264 : 7)});
    }
  }
  // Steps of every size around the largest that the digits follow (up to
  // the last four digits' carry, 9999 then 10000 and 19999 then 20000), and
  // steps back.
  std::uint32_t v = 0;
  for (std::uint32_t step :
       {999u, 1u, 1000u, 998u, 1001u, 0u, 9u, 99u, 990u, 4902u, 1u, 9999u, 1u, 4'000'000'000u}) {
    v += step;
    lines.push_back(TraceLine{v, static_cast<std::uint16_t>(v), v, false, v, 10000});
  }
  // Arrival times around the window that the timestamp sets: before it,
  // at its edges and the middle, past it, far away, and up to 2^32.
  for (std::uint32_t ts : {0u, 40u, 980u, 1000u, 9980u, 99'980u, 4'294'950'000u, 4'294'967'280u}) {
    for (std::uint32_t later : {0u, 20u, 999u, 1000u, 9'999u, 10'000u, 10'020u, 19'999u, 20'000u,
                                20'001u, 3'600'000u, 4'000'000'000u, 0xFFFFFFFFu}) {
      for (std::uint32_t rcv : {ts + later, ts - later}) {
        lines.push_back(TraceLine{ts / 20, 0, ts, false, rcv, 8});
      }
    }
  }
  lines.push_back(TraceLine{3, 2, 1, true, 0, 8});
  lines.push_back(TraceLine{10, 100, 1000, false, 0, 0});
  // Enough lines for several blocks of the writer.
  for (std::uint32_t id = 90'000; id < 120'000; ++id) {
    lines.push_back(TraceLine{id, static_cast<std::uint16_t>(id / 2), 20 * id, id % 19 == 0,
                              20 * id + id % 401,
                              static_cast<std::uint16_t>(id % 4 == 0 ? 0 : 264)});
  }
  std::string expected(kTraceHeader);
  for (const TraceLine& l : lines) {
    expected += printedLine(l);
  }
  for (const std::size_t run :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    EXPECT_EQ(written(lines, run), expected) << "runs of " << run;
  }
}

// The bound holds for the longest line that values up to the given ones
// make, lost or arrived, and for none at all.
TEST(TraceSizeBound, HoldsForTheLongestLines) {
  for (const std::uint32_t most : {0u, 9u, 10u, 99999u, 100000u, 0xFFFFFFFFu}) {
    for (const bool lost : {false, true}) {
      const std::uint64_t size =
          printedLine(TraceLine{most, 0xFFFF, most, lost, most, kMaxG192Words}).size();
      const std::uint64_t bound = traceSizeBound(1, most, most, most);
      EXPECT_GE(bound, kTraceHeader.size() + size) << most << (lost ? " lost" : "");
      if (!lost && most >= 10) {
        EXPECT_EQ(bound, kTraceHeader.size() + size) << most << ": the bound is tight";
      }
      EXPECT_EQ(traceSizeBound(0, most, most, most), kTraceHeader.size()) << most;
    }
  }
}

// Room set aside for the trace's bound is given back past what was written,
// at a close and when a failed run drops a trace it writes straight into a
// file; a trace dropped before it is in place leaves the older file.
TEST(TraceWriter, RoomSetAsideIsGivenBackPastWhatWasWritten) {
  const std::string older = "an older file";
  test::TempDir dir;
  for (const test::WriterEnd end : test::kWriterEnds) {
    test::WriterTarget target(dir, end, older);
    std::string expected(kTraceHeader);
    {
      TraceWriter trace;
      std::string message;
      ASSERT_TRUE(openTrace(trace, target.path, message, std::uint64_t{64} << 20)) << message;
      // More than one block of lines, less than two.
      std::vector<TraceLine> lines;
      for (std::uint32_t k = 0; expected.size() < kBlockFileSize + kBlockFileSize / 2; ++k) {
        lines.push_back(
            TraceLine{k, static_cast<std::uint16_t>(k), 20 * k, k % 3 == 0, 20 * k + 55, 264});
        expected += std::to_string(k) + ";" + std::to_string(k) + ";" + std::to_string(20 * k) +
                    ";" + (k % 3 == 0 ? "-1" : std::to_string(20 * k + 55)) + ";33\n";
      }
      addTraceLines(trace, lines);
      if (end == test::WriterEnd::placed) {
        ASSERT_TRUE(closeTrace(trace, message)) << message;
      } else if (end == test::WriterEnd::droppedStraight) {
        expected.resize(kBlockFileSize);  // the one block written before the failure
      } else {
        expected = older;
      }
    }
    target.check(expected);
  }
  EXPECT_EQ(test::filesIn(dir), test::writerEndFiles());
}

TEST(TraceWriter, WritesHeaderEvenWithoutLines) {
  test::TempDir dir;
  TraceWriter trace;
  std::string message;
  ASSERT_TRUE(openTrace(trace, dir / "trace.txt", message));
  ASSERT_TRUE(closeTrace(trace, message)) << message;
  EXPECT_EQ(test::readFile(dir / "trace.txt"), "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n");
}

TEST(TraceWriter, ReportsOpenFailure) {
  test::TempDir dir;
  TraceWriter trace;
  std::string message;
  EXPECT_FALSE(openTrace(trace, dir / "no/such/trace.txt", message));
  EXPECT_EQ(message, "Failed to open trace file: " + (dir / "no/such/trace.txt") + "\n");
}

// Lost writes are reported whether they failed in an early flush (a trace
// far larger than any buffer) or only at the close (a small one).
TEST(TraceWriter, ReportsEveryLostWrite) {
  if (!test::fileExists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  for (std::uint32_t count : {0u, 5u, 200000u}) {
    TraceWriter trace;
    std::string message;
    ASSERT_TRUE(openTrace(trace, "/dev/full", message));
    std::vector<TraceLine> lines;
    for (std::uint32_t k = 0; k < count; ++k) {
      lines.push_back(TraceLine{k, static_cast<std::uint16_t>(k), 20 * k, false, 20 * k + 50, 264});
    }
    addTraceLines(trace, lines);
    EXPECT_FALSE(closeTrace(trace, message)) << count << " lines";
    EXPECT_EQ(message, "Failed to write trace file: /dev/full\n") << count << " lines";
  }
}

}  // namespace
}  // namespace rtpsim
