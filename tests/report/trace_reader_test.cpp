/*
 * Checks parseTrace against three sources of expected results: a table of well-formed traces, a
 * table of malformed ones with their exact messages, and 20000 generated lines judged by
 * modelLine, a simple second reading of the line rules. Each trace goes in as a string stream and
 * comes back as frames, compared with sameFrame, or as a message. The generated lines are read one
 * at a time first; the good ones are then read again joined in a single trace.
 */
#include "report/trace_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <sstream>
#include <string_view>

namespace rtpsim::report {
namespace {

constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// Compares rcvTime even for a lost frame, so the reader has to leave it at 0 there: the tables and
// modelLine expect lost with an arrival of 0, not a converted -1.
bool sameFrame(const TraceFrame& a, const TraceFrame& b) {
  return a.frameId == b.frameId && a.rtpSeqNo == b.rtpSeqNo && a.rtpTs == b.rtpTs &&
         a.lost == b.lost && a.rcvTime == b.rcvTime && a.size == b.size;
}

TEST(ParseTrace, ReadsEveryLineInOrder) {
  struct Case {
    const char* name;
    std::string text;
    // In the order frameId, rtpSeqNo, rtpTs, lost, rcvTime, size. The text has no column for lost,
    // which follows from rcvTime: 1;1;20;-1;33 is expected as {1, 1, 20, true, 0, 33}.
    std::vector<TraceFrame> frames;
  } cases[] = {
      {"header only", kHeader, {}},
      {"arrived and lost",
       std::string(kHeader) + "0;0;0;109;33\n1;1;20;-1;33\n",
       {{0, 0, 0, false, 109, 33}, {1, 1, 20, true, 0, 33}}},
      {"CR LF line ends",
       "# frameId;rtpSeqNo;rtpTs;rcvTime;size\r\n0;0;0;109;33\r\n",
       {{0, 0, 0, false, 109, 33}}},
      {"no line end after the last line",
       std::string(kHeader) + "2;1;40;-1;0",
       {{2, 1, 40, true, 0, 0}}},
      {"largest values, an arrival at 2^32 - 1",
       std::string(kHeader) + "4294967295;65535;4294967295;4294967295;4294967295\n",
       {{4294967295u, 65535, 4294967295u, false, 4294967295u, 4294967295u}}},
      {"two frames of one packet",
       std::string(kHeader) + "0;7;0;120;33\n1;7;20;120;33\n",
       {{0, 7, 0, false, 120, 33}, {1, 7, 20, false, 120, 33}}},
      {"a copy of a packet right after it, arriving otherwise",
       std::string(kHeader) + "0;7;0;120;33\n1;7;20;120;33\n2;7;0;-1;33\n3;7;20;-1;33\n",
       {{0, 7, 0, false, 120, 33},
        {1, 7, 20, false, 120, 33},
        {2, 7, 0, true, 0, 33},
        {3, 7, 20, true, 0, 33}}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<TraceFrame> frames;
    std::string message;
    ASSERT_TRUE(parseTrace(in, "t.txt", frames, message)) << c.name << ": " << message;
    ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_TRUE(sameFrame(frames[k], c.frames[k])) << c.name << ", frame " << k;
    }
  }
}

TEST(ParseTrace, NamesTheFileAndLineOfAMalformedLine) {
  const std::string header = kHeader;
  const std::string headerError =
      "expected the header line '# frameId;rtpSeqNo;rtpTs;rcvTime;size'";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty file", "", "t.txt:1: " + headerError + ", found an empty file"},
      {"no header", "0;0;0;109;33\n", "t.txt:1: " + headerError},
      {"other header", "# frameId;rtpSeqNo;rtpTs;rcvTime\n", "t.txt:1: " + headerError},
      {"header with a trailing space", "# frameId;rtpSeqNo;rtpTs;rcvTime;size \n",
       "t.txt:1: " + headerError},
      {"four fields", header + "0;0;0;109;33\n1;1;20;-1\n",
       "t.txt:3: expected 5 fields separated by ';', found 4"},
      {"six fields", header + "0;0;0;109;33;\n",
       "t.txt:2: expected 5 fields separated by ';', found 6"},
      {"empty line", header + "0;0;0;109;33\n\n1;1;20;-1;33\n", "t.txt:3: empty line"},
      {"frameId with a sign", header + "+0;0;0;109;33\n",
       "t.txt:2: frameId is not an unsigned 32-bit number"},
      {"frameId past 32 bits", header + "4294967296;0;0;109;33\n",
       "t.txt:2: frameId is not an unsigned 32-bit number"},
      {"rtpSeqNo past 16 bits", header + "0;65536;0;109;33\n",
       "t.txt:2: rtpSeqNo is not a number from 0 to 65535"},
      {"empty rtpTs", header + "0;0;;109;33\n", "t.txt:2: rtpTs is not an unsigned 32-bit number"},
      {"rcvTime -2", header + "0;0;0;-2;33\n",
       "t.txt:2: rcvTime is neither -1 nor an unsigned 32-bit number"},
      {"rcvTime with a space", header + "0;0;0; 109;33\n",
       "t.txt:2: rcvTime is neither -1 nor an unsigned 32-bit number"},
      {"rcvTime past 32 bits", header + "0;0;0;4294967296;33\n",
       "t.txt:2: rcvTime is neither -1 nor an unsigned 32-bit number"},
      {"size with text after it", header + "0;0;0;109;33x\n",
       "t.txt:2: size is not an unsigned 32-bit number"},
      {"a stray CR inside", header + "0;0;0;109\r;33\n",
       "t.txt:2: rcvTime is neither -1 nor an unsigned 32-bit number"},
      {"frames of one packet, one lost", header + "0;0;0;120;33\n1;0;20;-1;33\n",
       "t.txt:3: rcvTime differs from that of the frame before it in packet 0"},
      {"frames of one packet, different arrivals", header + "0;5;0;120;33\n1;5;20;121;33\n",
       "t.txt:3: rcvTime differs from that of the frame before it in packet 5"},
      {"the frames of a copy, different arrivals",
       header + "0;5;0;120;33\n1;5;0;130;33\n2;5;20;140;33\n",
       "t.txt:4: rcvTime differs from that of the frame before it in packet 5"},
      // Refused as soon as the line is too long, however long it would get.
      {"a header of NUL bytes", std::string(100000, '\0'), "t.txt:1: " + headerError},
      {"a line of 1025 bytes", header + std::string(1025, '1') + "\n",
       "t.txt:2: line longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<TraceFrame> frames;
    std::string message;
    EXPECT_FALSE(parseTrace(in, "t.txt", frames, message)) << c.name;
    EXPECT_EQ(message, "malformed trace file: " + c.message) << c.name;
  }
}

// The rules of a data line read the plain way: five fields between
// semicolons, each one or more digits with a value below 2^32 (rtpSeqNo
// below 2^16), rcvTime either that or -1; one CR before the line end is
// dropped.
bool modelLine(std::string_view line, TraceFrame& frame) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  std::uint32_t values[5] = {};
  bool lost = false;
  for (int k = 0; k < 5; ++k) {
    const std::size_t semicolon = line.find(';');
    // The first four fields must be followed by a semicolon and the fifth must not. With four
    // fields the search fails at k = 3, with six it still finds one at k = 4, and either way the
    // line is refused.
    if ((k < 4) != (semicolon != std::string_view::npos)) {
      return false;
    }
    const std::string_view field = line.substr(0, semicolon);
    line.remove_prefix(k < 4 ? semicolon + 1 : line.size());
    // Just the exact text -1 in the fourth field means lost, and its value stays 0. A -2, or a -1
    // in another column, goes on to the digit check and fails on the minus sign.
    if (k == 3 && field == "-1") {
      lost = true;
      continue;
    }
    // Needed before from_chars, which stops at the first character that is not a digit and still
    // reports success: 1a would pass as 1.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    // Overflow comes back as an error, not as a wrapped value: 4294967295 is read, 4294967296 is
    // refused. Leading zeros do no harm, so 0000000000000042 is 42.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), values[k]);
    if (ec != std::errc() || (k == 1 && values[k] > 0xFFFF)) {
      return false;
    }
  }
  frame = {values[0], static_cast<std::uint16_t>(values[1]), values[2], lost, values[3], values[4]};
  return true;
}

// Lines of every field length and of many faults, each in a trace of its
// own and all in one long trace (which its reader takes in several
// blocks), read as the plain rules read them.
TEST(ParseTrace, ReadsLinesAsThePlainRulesDo) {
  // With a fixed seed and plain remainders the same lines come up on each run, so a failure can be
  // repeated.
  std::mt19937 random(25);
  // The order matters: the first 19 entries, up to "20", are digits alone, and the usual pick
  // below draws from just those. Even they can make a bad line, as 65536 is too large for rtpSeqNo
  // and 4294967296 for any field. A new malformed entry belongs after them.
  const std::vector<std::string> numbers = {"0",
                                            "7",
                                            "42",
                                            "65535",
                                            "65536",
                                            "99999999",
                                            "100000000",
                                            "123456789",
                                            "999999999",
                                            "1000000000",
                                            "4294967295",
                                            "4294967296",
                                            "9999999999",
                                            "007",
                                            "00000000001",
                                            "0000000000000042",
                                            "12345678",
                                            "1",
                                            "20",
                                            "-1",
                                            "-2",
                                            "-",
                                            "",
                                            "1a",
                                            " 1",
                                            "+1",
                                            "1-1",
                                            "18446744073709551616"};
  // Split in two because a hex escape takes in all hex digits that follow: \xff directly before 0
  // would be read as \xff0, too large for a char.
  const std::string noise =
      ";-\r\n x\xff"
      "0";
  std::vector<std::string> lines;
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const int fields = random() % 50 == 0 ? 4 + static_cast<int>(random() % 3) : 5;
    for (int k = 0; k < fields; ++k) {
      // Mostly short and good numbers, so that the long trace is mostly
      // read the quick way.
      const std::size_t pick = random() % 4 == 0 ? random() % numbers.size() : random() % 19;
      line += (k > 0 ? ";" : "") + (k == 3 && random() % 8 == 0 ? "-1" : numbers[pick]);
    }
    if (random() % 20 == 0) {
      // The line is not empty here, as even four empty fields leave three semicolons. An LF put in
      // cuts the line in two for the reader, which must refuse it: at most five semicolons are
      // left, while two good lines need eight. modelLine refuses it too, since an LF is not a
      // digit.
      line[random() % line.size()] = noise[random() % noise.size()];
    }
    line += random() % 30 == 0 ? "\r\n" : "\n";
    lines.push_back(line);
  }
  std::string all = kHeader;
  std::vector<TraceFrame> expected;
  for (const std::string& line : lines) {
    TraceFrame model;
    const bool good = modelLine(std::string_view(line).substr(0, line.size() - 1), model);
    // After a line of a packet of its own, which the header's reading
    // reads too.
    std::istringstream in(kHeader + std::string("0;12345;0;0;0\n") + line);
    std::vector<TraceFrame> frames;
    std::string message;
    ASSERT_EQ(parseTrace(in, "t.txt", frames, message), good) << line << message;
    if (good) {
      ASSERT_EQ(frames.size(), 2u) << line;
      EXPECT_TRUE(sameFrame(frames[1], model)) << line;
      // The long trace holds the good lines, of frames of packets of
      // their own (the rtpSeqNo counting on).
      model.rtpSeqNo = static_cast<std::uint16_t>(expected.size());
      // Puts the new rtpSeqNo between the first two semicolons and keeps the rest with its line
      // end: as the third good line, 5;42;7;-1;1 becomes 5;2;7;-1;1. Neighbouring frames thus
      // never share a packet, where differing arrivals would make the reader refuse the trace, and
      // 20000 lines at most stay within 16 bits.
      const std::size_t second = line.find(';');
      const std::size_t third = line.find(';', second + 1);
      all += line.substr(0, second + 1) + std::to_string(model.rtpSeqNo) + line.substr(third);
      expected.push_back(model);
    }
  }
  std::istringstream in(all);
  std::vector<TraceFrame> frames;
  std::string message;
  ASSERT_TRUE(parseTrace(in, "t.txt", frames, message)) << message;
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_TRUE(sameFrame(frames[k], expected[k])) << "line " << k + 2;
  }
}

}  // namespace
}  // namespace rtpsim::report
