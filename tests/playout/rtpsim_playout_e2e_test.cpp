// End to end: the built rtpsim-playout on files in a temporary folder, with
// rtpsim, rtpsim-profile and rtpsim-report where a case needs a real run.
// Every case checks the exit status and the whole of standard output and
// standard error.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/test_support.h"

namespace rtpsim::playout {
namespace {

// The program paths and the source folder come in as macros that must expand to string literals or
// something else a std::string can be built from. kSource serves as the root for the example
// files.
const std::string kExe = RTPSIM_PLAYOUT_EXE;
const std::string kRtpsim = RTPSIM_EXE;
const std::string kProfile = RTPSIM_PROFILE_EXE;
const std::string kReport = RTPSIM_REPORT_EXE;
const std::string kSource = RTPSIM_SOURCE_DIR;
// A char array rather than a std::string, so it has to be wrapped in std::string(...) before + can
// join it to a literal.
constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// Two talkspurts; the second arrives first (delay 20, frame 6 lost), the
// first 300 after it was sent. Every adaptive algorithm decides both at the
// first arrival, frame 5, from its delay: 20. The optimum: the first
// talkspurt costs 2 x 300 to have no frame late, the second 3 x 20, so its
// vertices are (0 late, 660 / 5 = 132), (2, 12), (4, 0).
const std::string kTrace = std::string(kHeader) +
                           "0;0;0;300;33\n1;1;20;320;33\n5;2;100;120;33\n6;3;120;-1;33\n"
                           "7;4;140;160;33\n";

// Sets the working directory of the child process to the temporary folder. The cases can then pass
// bare names such as t.txt, and the expected messages can quote those names instead of a path that
// changes from run to run.
test::RunOptions inFolder(const test::TempDir& dir) {
  test::RunOptions options;
  options.workDir = dir.path.string();
  return options;
}

// Filled by aggregate initialisation, so the order of these fields is the order of the values in
// each table row.
struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program; t.txt is kTrace
  int status;
  std::string out;
  std::string err;
};

// Gives each case a folder of its own with the trace written as t.txt, so a file left by one case
// cannot affect the next. The checks are EXPECT, not ASSERT: a failing case is reported under its
// name and the rest still run.
void runCases(const std::vector<Case>& cases, const std::string& trace = kTrace) {
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "t.txt", trace);
    std::vector<std::string> argv = {kExe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = test::runProcess(argv, inFolder(dir));
    EXPECT_EQ(r.exitStatus, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A row of the --compare table for an algorithm that decides 20 for both talkspurts. The name is
// padded to 18 characters, exactly the length of percentile:99,1000; a longer name would make the
// unsigned subtraction wrap and the string constructor throw. With kTrace 2 of 5 frames are late
// (40 %), the optimum at 2 late is 12, and the excess is 20 - 12 = 8.
std::string adaptiveRow(const std::string& name) {
  std::string row = name + std::string(18 - name.size(), ' ');
  return row + "   40.00       0.00       20.00    12.00    8.00\n";
}

// The JSON counterpart of adaptiveRow for the same trace: frames 0 and 1 arrive 300 after they
// were sent and miss a delay of 20, so lateRate is 2 / 5 = 0.4; with frame 6 lost, unplayableRate
// is 3 / 5 = 0.6.
std::string adaptiveJson(const std::string& name) {
  return "    {\"algorithm\": \"" + name +
         "\", \"framesSent\": 5, \"lost\": 1, \"late\": 2, \"lateRate\": 0.4, "
         "\"unplayableRate\": 0.6, \"meanPlayoutDelay\": 20, \"maxPlayoutDelay\": 20, "
         "\"segments\": 2, \"inserted\": 0, \"dropped\": 0}";
}

// The fixed buffers mark the two ends of kTrace. With delay 0 the four frames that arrive are all
// late, 4 / 5 = 80 %; with 300 a frame that arrives exactly when it is due still counts as on
// time, so none is late and the excess is 300 - 132 = 168. In the log both segments carry
// decidedAt 120, the arrival of frame 5, although segment 0 starts with frame 0.
TEST(RtpsimPlayoutE2e, PrintsTheFigures) {
  runCases({
      {"text",
       {"t.txt"},
       0,
       "algorithm:      spike\n"
       "frames:         5 sent, 1 lost (20.00 %)\n"
       "late:           2 (40.00 %)\n"
       "dropped:        0 (0.00 %)\n"
       "unplayable:     3 (60.00 %): lost, late or dropped\n"
       "inserted:       0 concealment frames\n"
       "segments:       2 decided (2 talkspurts)\n"
       "playout delay:  mean 20.00, max 20\n",
       ""},
      {"json",
       {"--json", "--algorithm", "fixed:300", "t.txt"},
       0,
       "{\"algorithm\": \"fixed:300\", \"framesSent\": 5, \"lost\": 1, \"late\": 0, \"lateRate\": "
       "0, \"unplayableRate\": 0.2, \"meanPlayoutDelay\": 300, \"maxPlayoutDelay\": 300, "
       "\"segments\": 2, \"inserted\": 0, \"dropped\": 0}\n",
       ""},
      {"compare",
       {"--compare", "--playout-delays", "0,300", "t.txt"},
       0,
       "frames:         5 sent, 1 lost (20.00 %)\n"
       "segments:       2 decided (2 talkspurts)\n"
       "algorithm           late %  dropped %  mean delay  optimum  excess\n"
       "fixed:0              80.00       0.00        0.00     0.00    0.00\n"
       "fixed:300             0.00       0.00      300.00   132.00  168.00\n" +
           adaptiveRow("ewma") + adaptiveRow("ewma-fast") + adaptiveRow("min") +
           adaptiveRow("spike") + adaptiveRow("percentile:99,1000") +
           "optimum:        the least mean playout delay for a share of late and dropped\n"
           "                frames; 3 vertices, from 0.00 % late at 132.00 to 80.00 % at 0.00\n"
           "excess:         mean delay less the optimum's at the same share, in ms\n",
       ""},
      {"compare as JSON",
       {"--compare", "--json", "--playout-delays", "300", "t.txt"},
       0,
       "{\n  \"algorithms\": [\n"
       "    {\"algorithm\": \"fixed:300\", \"framesSent\": 5, \"lost\": 1, \"late\": 0, "
       "\"lateRate\": 0, \"unplayableRate\": 0.2, \"meanPlayoutDelay\": 300, "
       "\"maxPlayoutDelay\": 300, \"segments\": 2, \"inserted\": 0, \"dropped\": 0},\n" +
           adaptiveJson("ewma") + ",\n" + adaptiveJson("ewma-fast") + ",\n" + adaptiveJson("min") +
           ",\n" + adaptiveJson("spike") + ",\n" + adaptiveJson("percentile:99,1000") +
           "\n  ],\n"
           "  \"optimum\": [\n"
           "    {\"late\": 0, \"lateRate\": 0, \"meanPlayoutDelay\": 132},\n"
           "    {\"late\": 2, \"lateRate\": 0.4, \"meanPlayoutDelay\": 12},\n"
           "    {\"late\": 4, \"lateRate\": 0.8, \"meanPlayoutDelay\": 0}\n"
           "  ],\n"
           "  \"excess\": {\"fixed:300\": 168, \"ewma\": 8, \"ewma-fast\": 8, \"min\": 8, "
           "\"spike\": 8, \"percentile:99,1000\": 8}\n}\n",
       ""},
      {"the log, on standard output in place of the figures",
       {"--log", "-", "t.txt"},
       0,
       "segment,firstFrame,frames,decidedAt,playoutDelay,lost,late,dropped,inserted\n"
       "0,0,2,120,20,0,2,0,0\n"
       "1,5,3,120,20,1,0,0,0\n",
       ""},
  });
}

// Traces that leave some figure undefined still end with status 0. In the first, the single
// arrival has delay 50 and the expected playout delay is 60, the next multiple of 20; the note
// appears because there is just one talkspurt to decide for.
TEST(RtpsimPlayoutE2e, SaysWhatATraceWithoutFiguresLacks) {
  runCases({{"one talkspurt",
             {"--algorithm", "ewma", "t.txt"},
             0,
             "algorithm:      ewma\n"
             "frames:         2 sent, 1 lost (50.00 %)\n"
             "late:           0 (0.00 %)\n"
             "dropped:        0 (0.00 %)\n"
             "unplayable:     1 (50.00 %): lost, late or dropped\n"
             "inserted:       0 concealment frames\n"
             "segments:       1 decided (1 talkspurt)\n"
             "playout delay:  mean 60.00, max 60\n"
             "note:           the trace is one talkspurt, so every algorithm decides once;\n"
             "                --segment N lets it decide again every N frames\n",
             ""}},
           std::string(kHeader) + "0;0;0;50;33\n1;1;20;-1;33\n");
  // One frame was sent, so the rates have a denominator: 0 / 1 late and 1 / 1 unplayable. No
  // arrival means no segment is decided, so the delays and the excess are null rather than 0 and
  // the optimum is an empty list.
  runCases({{"nothing arrived, as JSON",
             {"--compare", "--json", "--playout-delays", "0", "t.txt"},
             0,
             "{\n  \"algorithms\": [\n"
             "    {\"algorithm\": \"fixed:0\", \"framesSent\": 1, \"lost\": 1, \"late\": 0, "
             "\"lateRate\": 0, \"unplayableRate\": 1, \"meanPlayoutDelay\": null, "
             "\"maxPlayoutDelay\": null, \"segments\": 0, \"inserted\": 0, \"dropped\": 0},\n"
             "    {\"algorithm\": \"ewma\", \"framesSent\": 1, \"lost\": 1, \"late\": 0, "
             "\"lateRate\": 0, \"unplayableRate\": 1, \"meanPlayoutDelay\": null, "
             "\"maxPlayoutDelay\": null, \"segments\": 0, \"inserted\": 0, \"dropped\": 0},\n"
             "    {\"algorithm\": \"ewma-fast\", \"framesSent\": 1, \"lost\": 1, \"late\": 0, "
             "\"lateRate\": 0, \"unplayableRate\": 1, \"meanPlayoutDelay\": null, "
             "\"maxPlayoutDelay\": null, \"segments\": 0, \"inserted\": 0, \"dropped\": 0},\n"
             "    {\"algorithm\": \"min\", \"framesSent\": 1, \"lost\": 1, \"late\": 0, "
             "\"lateRate\": 0, \"unplayableRate\": 1, \"meanPlayoutDelay\": null, "
             "\"maxPlayoutDelay\": null, \"segments\": 0, \"inserted\": 0, \"dropped\": 0},\n"
             "    {\"algorithm\": \"spike\", \"framesSent\": 1, \"lost\": 1, \"late\": 0, "
             "\"lateRate\": 0, \"unplayableRate\": 1, \"meanPlayoutDelay\": null, "
             "\"maxPlayoutDelay\": null, \"segments\": 0, \"inserted\": 0, \"dropped\": 0},\n"
             "    {\"algorithm\": \"percentile:99,1000\", \"framesSent\": 1, \"lost\": 1, "
             "\"late\": 0, \"lateRate\": 0, \"unplayableRate\": 1, \"meanPlayoutDelay\": null, "
             "\"maxPlayoutDelay\": null, \"segments\": 0, \"inserted\": 0, \"dropped\": 0}\n"
             "  ],\n  \"optimum\": [],\n"
             "  \"excess\": {\"fixed:0\": null, \"ewma\": null, \"ewma-fast\": null, \"min\": "
             "null, \"spike\": null, \"percentile:99,1000\": null}\n}\n",
             ""}},
           std::string(kHeader) + "0;0;0;-1;33\n");
  // A trace of just the header line is valid. With no frames there is nothing to divide by, so the
  // percentages disappear from the text and the playout delay gives a reason in place of numbers.
  runCases({{"nothing sent",
             {"t.txt"},
             0,
             "algorithm:      spike\n"
             "frames:         0 sent, 0 lost\n"
             "late:           0\n"
             "dropped:        0\n"
             "unplayable:     0: lost, late or dropped\n"
             "inserted:       0 concealment frames\n"
             "segments:       0 decided (0 talkspurts)\n"
             "playout delay:  none: nothing was sent\n",
             ""}},
           kHeader);
}

// A stream of `frames` frames of 40 words, about one in 30 empty so that
// there are talkspurts, and a profile from rtpsim-profile.
void makeRun(const test::TempDir& dir, std::uint32_t frames, int framesPerPacket) {
  std::string stream;
  // A fixed start makes the stream the same on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (std::uint32_t k = 0; k < frames; ++k) {
    // A linear congruential step; the unsigned arithmetic wraps modulo 2^32, which is well defined
    // and part of the generator.
    state = state * 1103515245u + 12345u;
    // The choice uses the upper 16 bits because the low bits of a generator with a power of two as
    // modulus repeat after short periods.
    stream += (state >> 16) % 30 == 0 ? test::g192Frame({}) : test::g192FrameOfSize(40, state);
  }
  test::writeFile(dir / "in.g192", stream);
  // The fixed seed keeps the profile the same from run to run. DecoderStreamFollowsTheLog expects
  // late, dropped and inserted frames to occur, so calmer settings for jitter, loss or spikes
  // could make that test fail.
  const test::ProcessResult profile = test::runProcess({kProfile,
                                                        "--count",
                                                        "20000",
                                                        "--seed",
                                                        "9",
                                                        "--delay",
                                                        "90",
                                                        "--jitter",
                                                        "50",
                                                        "--distribution",
                                                        "paretonormal",
                                                        "--correlation",
                                                        "0.5",
                                                        "--loss-rate",
                                                        "0.04",
                                                        "--burst-length",
                                                        "2",
                                                        "--spike-rate",
                                                        "0.003",
                                                        "--spike-height",
                                                        "300",
                                                        "--frames-per-packet",
                                                        std::to_string(framesPerPacket),
                                                        "-o",
                                                        dir / "profile.txt"});
  // ASSERT_EQ needs a function that returns void, and a failure here leaves makeRun, not the test
  // that called it.
  ASSERT_EQ(profile.exitStatus, 0) << profile.err;
  // rtpsim gets the same number of frames per packet as the profile was made for. It leaves
  // run.rtpg192 and trace.txt in the folder, the two files the tests go on to read.
  const test::ProcessResult run =
      test::runProcess({kRtpsim, dir / "profile.txt", dir / "in.g192", dir / "run.rtpg192",
                        dir / "trace.txt", std::to_string(framesPerPacket)});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
}

// The pairs a regular expression's two groups make, over the whole text.
std::map<std::string, std::string> pairs(const std::string& text, const std::string& pattern) {
  // Keyed by the first group, so the order of matches in the text does not matter and a repeated
  // key keeps its last value. Values stay strings, which makes a comparison of two maps exact to
  // the last printed digit.
  std::map<std::string, std::string> found;
  // Named because the iterator refers to the regex while it runs and cannot be built from a
  // temporary one.
  const std::regex re(pattern);
  // A default-constructed sregex_iterator is the end marker.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found[(*it)[1]] = (*it)[2];
  }
  return found;
}

// fixed:D plays every frame at its timestamp plus D: its late frames are
// rtpsim-report's late loss at the same delay, to the last bit of the rate,
// for one and two frames per packet and a delay that is no multiple of 20.
TEST(RtpsimPlayoutE2e, FixedBufferIsTheReportsLateLoss) {
  for (int framesPerPacket : {1, 2}) {
    test::TempDir dir;
    makeRun(dir, 40000, framesPerPacket);
    // The 21 multiples of 20 from 0 to 400, and 137 as the delay between them: 22 in all.
    const test::ProcessResult report =
        test::runProcess({kReport, "--json", "--playout-delays",
                          "0,20,40,60,80,100,120,140,160,180,200,220,240,"
                          "260,280,300,320,340,360,380,400,137",
                          dir / "trace.txt"});
    ASSERT_EQ(report.exitStatus, 0) << report.err;
    // Matches rtpsim-report's objects for one delay each; the second group runs up to the closing
    // brace and so holds the rate as printed.
    const auto expected =
        pairs(report.out, "\\{\"playoutDelay\": (\\d+), \"lossRate\": ([^}]+)\\}");
    // Without this count a pattern that no longer matches the report could leave an empty map, and
    // two empty maps would compare equal.
    ASSERT_EQ(expected.size(), 22u);

    // No --playout-delays here, so the fixed delays are the program's defaults; the comparison
    // below holds only if they are 0 to 400 in steps of 20.
    const test::ProcessResult compare =
        test::runProcess({kExe, "--compare", "--json", dir / "trace.txt"});
    ASSERT_EQ(compare.exitStatus, 0) << compare.err;
    // Takes unplayableRate, not lateRate, since the report's rate covers lost packets as well as
    // late ones. The [^}]* keeps the match inside one algorithm's object, so a delay cannot be
    // paired with the rate of the next.
    auto got =
        pairs(compare.out, "\"algorithm\": \"fixed:(\\d+)\"[^}]*\"unplayableRate\": ([^,]+),");
    // 137 is not among the default delays of --compare, so it takes a run of its own.
    const test::ProcessResult single =
        test::runProcess({kExe, "--json", "--algorithm", "fixed:137", dir / "trace.txt"});
    ASSERT_EQ(single.exitStatus, 0) << single.err;
    const auto one =
        pairs(single.out, "\"algorithm\": \"fixed:(\\d+)\"[^}]*\"unplayableRate\": ([^,]+),");
    // insert leaves existing keys alone; this adds the one entry for 137 to the 21 from --compare.
    got.insert(one.begin(), one.end());
    EXPECT_EQ(got, expected) << framesPerPacket;
    // No fixed buffer drops or inserts a frame.
    EXPECT_EQ(
        pairs(compare.out, "\"algorithm\": \"fixed:(\\d+)\"[^}]*\"inserted\": (0), \"dropped\": 0")
            .size(),
        21u);
  }
}

// Reads the log into rows of numbers. An empty field becomes -1, which tells a segment without a
// playout delay from one with delay 0. An empty field at the very end of a line yields no entry,
// so such a row would come out one short; the caller asserts nine fields.
std::vector<std::vector<std::int64_t>> csvRows(const std::string& text) {
  std::vector<std::vector<std::int64_t>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::int64_t> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) {
      row.push_back(field.empty() ? -1 : std::stoll(field));
    }
    rows.push_back(row);
  }
  return rows;
}

// Reads two bytes, low byte first: 20 6B gives 0x6B20. The casts to unsigned char stop a byte of
// 0x80 or more from being sign-extended and spoiling the other half. Both bytes must lie inside
// the string.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The decoder stream, frame by frame, against the log: with each
// segment's playout delay as the log gives it (a segment without one plays
// with the delay before it), the timeline is worked out again here from the
// trace, and with it every frame of the stream: a good frame exactly as the
// packet file holds it, an erasure, a period of silence. The log's late,
// dropped and inserted frames must be what it finds.
TEST(RtpsimPlayoutE2e, DecoderStreamFollowsTheLog) {
  for (const std::string erasureWords : {"none", "same"}) {
    for (int framesPerPacket : {1, 2}) {
      const std::string name = erasureWords + ", " + std::to_string(framesPerPacket) + " fpp";
      test::TempDir dir;
      makeRun(dir, 6000, framesPerPacket);
      // --segment 10 lets the delay change inside a talkspurt, which is what leads to dropped and
      // inserted frames.
      const test::ProcessResult r = test::runProcess(
          {kExe, "--segment", "10", "--erasure-words", erasureWords, "-o", dir / "s.g192", "--log",
           dir / "l.csv", dir / "trace.txt", dir / "run.rtpg192"});
      ASSERT_EQ(r.exitStatus, 0) << r.err;
      ASSERT_EQ(r.err, "");
      const auto rows = csvRows(test::readFile(dir / "l.csv"));
      const std::string packets = test::readFile(dir / "run.rtpg192");
      std::map<std::uint32_t, std::string> frameOf;  // by rtpTs
      for (std::size_t at = 0; at < packets.size();) {
        // A record is 20 bytes of fields, then the frame: a sync word, a word count at offset 22
        // and that many 16-bit words. A frame of 40 words makes a record of 24 + 80 = 104 bytes.
        // The count must be read before the next record can be found.
        const std::size_t size = 24 + 2 * std::size_t{le16(packets, at + 22)};
        // The timestamp is stored high byte first, unlike the frame's words.
        const auto ts =
            static_cast<std::uint32_t>(static_cast<unsigned char>(packets[at + 12]) << 24 |
                                       static_cast<unsigned char>(packets[at + 13]) << 16 |
                                       static_cast<unsigned char>(packets[at + 14]) << 8 |
                                       static_cast<unsigned char>(packets[at + 15]));
        // Keeps the frame with its sync word and count, because the decoder stream must repeat
        // those bytes unchanged.
        frameOf[ts] = packets.substr(at + 20, size - 20);
        at += size;
      }
      struct Frame {
        std::int64_t id;
        std::int64_t rcvTime;  // -1: lost
      };
      std::vector<Frame> frames;
      std::istringstream trace(test::readFile(dir / "trace.txt"));
      std::string line;
      std::getline(trace, line);
      while (std::getline(trace, line)) {
        std::vector<std::int64_t> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ';')) {
          f.push_back(std::stoll(field));
        }
        // Only frameId and rcvTime are needed: the timestamp follows as 20 times the id, and a
        // lost frame has rcvTime -1.
        frames.push_back({f[0], f[3]});
      }

      std::string expected;
      const std::string erasure("\x20\x6B", 2);
      // Stays 0 until a good frame has been played, so an erasure before that has no words even
      // with "same".
      std::uint16_t lastWords = 0;
      // Appends one erased frame: the sync word, the count low byte first, then that many zero
      // words. With "same" the count is that of the last good frame, so after a frame of 40 words
      // an erasure takes 4 + 80 = 84 bytes.
      const auto erase = [&] {
        const std::uint16_t words = erasureWords == "same" ? lastWords : 0;
        expected += erasure + std::string(1, static_cast<char>(words & 0xFF)) +
                    std::string(1, static_cast<char>(words >> 8)) + std::string(2 * words, '\0');
      };
      // The delay in force; it carries over from row to row and is empty until a row gives one.
      std::optional<std::int64_t> delay;
      // Where the playout so far ends. A frame due later leaves a gap to fill; a frame due earlier
      // has no room left.
      std::optional<std::int64_t> end;
      std::uint64_t totals[3] = {};  // late, dropped, inserted
      // Runs on across the rows, since the segments split the trace in order without gaps or
      // overlaps.
      std::size_t next = 0;
      // Not -1, so that a trace beginning with frame 0 still counts as the start of a talkspurt.
      std::int64_t previousId = -2;
      for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 9u);
        std::uint64_t late = 0, dropped = 0, inserted = 0;
        // csvRows gives -1 for an empty field, so such a segment leaves the earlier delay in
        // place.
        if (row[4] >= 0) {
          delay = row[4];
        }
        // at() throws if the log claims more frames than the trace holds, rather than reading past
        // the end.
        for (std::int64_t k = 0; k < row[2]; ++k, ++next) {
          const Frame& f = frames.at(next);
          // Compares the first frame's id with the log; for later frames both sides are 0.
          ASSERT_EQ(k == 0 ? f.id : 0, k == 0 ? row[1] : 0) << name;
          // Consecutive ids belong to one talkspurt. previousId must be updated before the
          // continue statements below, or the frame after a skipped one would look like a new
          // talkspurt.
          const bool startsTalkspurt = f.id != previousId + 1;
          previousId = f.id;
          // These frames add nothing to the stream or the counts, so the log must show 0 late,
          // dropped and inserted for them.
          if (!delay) {
            continue;  // before the first decided segment
          }
          // Frame 5 with delay 20 is due at 20 x 5 + 20 = 120.
          const std::int64_t due = 20 * f.id + *delay;
          // The timeline starts at the first frame with a delay, so no silence is written ahead of
          // it.
          if (!end) {
            end = due;
          }
          // The delay has shrunk. If it falls from 100 to 60 at frame 10, frame 9 (due 280) ends
          // at 300; frames 10 and 11, due 260 and 280, are skipped and frame 12, due 300, plays. A
          // lost frame is skipped too but not counted as dropped, and end stays where it was.
          if (due < *end) {
            dropped += f.rcvTime >= 0 ? 1 : 0;
            continue;
          }
          // One period for each whole 20 between the end so far and this frame. If the delay rises
          // from 60 to 100 at frame 10, frame 9 ends at 260 and frame 10 is due at 300, which
          // makes two periods.
          for (std::int64_t p = 0; p < (due - *end) / 20; ++p) {
            if (startsTalkspurt) {
              // Silence is a good frame with no words. The length 4 is given because the string
              // would otherwise stop at the first zero byte.
              expected += std::string("\x21\x6B\x00\x00", 4);
            } else {
              // Inside a talkspurt a gap can only come from a larger delay, so it is concealed
              // with an erasure and counted as inserted.
              erase();
              ++inserted;
            }
          }
          // Arriving exactly when due is in time. Lost and late frames both become erasures, but
          // only those that did arrive count as late.
          if (f.rcvTime < 0 || f.rcvTime > due) {
            late += f.rcvTime >= 0 ? 1 : 0;
            erase();
          } else {
            // The cast wraps the timestamp modulo 2^32 as in the packet file; at() throws if the
            // trace names an arrival the file does not hold.
            const std::string& g192 = frameOf.at(static_cast<std::uint32_t>(20 * f.id));
            expected += g192;
            lastWords = le16(g192, 2);
          }
          // Moves on for erased frames as well: each fills its own period.
          end = due + 20;
        }
        EXPECT_EQ(row[6], static_cast<std::int64_t>(late)) << name << " segment " << row[0];
        EXPECT_EQ(row[7], static_cast<std::int64_t>(dropped)) << name << " segment " << row[0];
        EXPECT_EQ(row[8], static_cast<std::int64_t>(inserted)) << name << " segment " << row[0];
        totals[0] += late;
        totals[1] += dropped;
        totals[2] += inserted;
      }
      // The segments together must cover the whole trace, with no frames left over at the end.
      EXPECT_EQ(next, frames.size()) << name;
      // The run exercises every kind of period.
      EXPECT_GT(totals[0], 0u) << name;
      EXPECT_GT(totals[1], 0u) << name;
      EXPECT_GT(totals[2], 0u) << name;
      // Compared inside EXPECT_TRUE so that a failure prints the name and not two long binary
      // strings.
      EXPECT_TRUE(test::readFile(dir / "s.g192") == expected) << name;
    }
  }
}

// Bad input and outputs that cannot be written: one line, status 1, and no
// older file replaced.
TEST(RtpsimPlayoutE2e, RefusesBadInputWithoutReplacingOutputs) {
  // The rows share one folder, so damage done by one refused run would also show in the checks
  // after later rows.
  test::TempDir dir;
  const test::ProcessResult run = test::runProcess({kRtpsim, kSource + "/examples/profile.txt",
                                                    kSource + "/examples/stream.g192",
                                                    dir / "run.rtpg192", dir / "trace.txt", "1"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Well formed, but its single arrival is not the packet file's first record, so the mismatch
  // shows at record 1.
  test::writeFile(dir / "other.txt", std::string(kHeader) + "0;0;0;1;5\n");
  test::writeFile(dir / "bad.txt", std::string(kHeader) + "0;0;0;50;5\n1;1;40;70;5\n");
  // The run's packet file cut inside its second record (552 bytes each).
  test::writeFile(dir / "cut.rtpg192", test::readFile(dir / "run.rtpg192").substr(0, 1000));
  // Known contents for the two outputs, to be found unchanged after each refusal.
  test::writeFile(dir / "s.g192", "older stream");
  test::writeFile(dir / "l.csv", "older log");
  // The expected message doubles as the label of a failing row. The rows with ./trace.txt and
  // l.csv cover outputs that would overwrite an input or each other; the former shows that another
  // spelling of the same path must be recognised too.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-o", "s.g192", "--log", "l.csv", "bad.txt", "run.rtpg192"},
       "rtpsim-playout: malformed trace file: bad.txt:3: rtpTs 40 is not 20 times frameId 1 "
       "(modulo 2^32)\n"},
      {{"-o", "s.g192", "other.txt", "run.rtpg192"},
       "rtpsim-playout: packet file does not belong to the trace: run.rtpg192: record 1 at byte "
       "offset 0 is rtpSeqNo 3, rtpTs 60, rcvTime 107, size 33; arrival 1 of trace other.txt is "
       "frame 0, rtpSeqNo 0, rtpTs 0, rcvTime 1, size 5\n"},
      {{"-o", "s.g192", "--log", "l.csv", "trace.txt", "cut.rtpg192"},
       "rtpsim-playout: malformed packet file: cut.rtpg192: record 2 at byte offset 552: cut "
       "short: 448 of its 552 bytes\n"},
      {{"--log", "l.csv", "--algorithm", "percentile:0,0", "trace.txt"},
       "rtpsim-playout: invalid value for --algorithm: 'percentile:0,0': expected fixed:D, ewma, "
       "ewma-fast, min, spike or percentile[:Q[,W]] (D a whole number, Q from 0 to 100, W from 1 "
       "to 10000000) (see --help)\n"},
      {{"--log", "l.csv", "--segment", "0", "trace.txt"},
       "rtpsim-playout: invalid value for --segment: '0': expected a whole number from 1 to "
       "4294967295 (see --help)\n"},
      {{"--log", "l.csv", "missing.txt"},
       "rtpsim-playout: cannot open trace file: missing.txt: No such file or directory\n"},
      {{"--log", "./trace.txt", "trace.txt"},
       "rtpsim-playout: cannot write log: ./trace.txt: it is the trace file trace.txt\n"},
      {{"--log", "l.csv", "-o", "l.csv", "trace.txt", "run.rtpg192"},
       "rtpsim-playout: cannot write decoder stream: l.csv: it is the log l.csv\n"},
      {{"-o", "run.rtpg192", "trace.txt", "run.rtpg192"},
       "rtpsim-playout: cannot write decoder stream: run.rtpg192: it is the packet file "
       "run.rtpg192\n"},
      {{"--algorithm", "fixed:x", "trace.txt"},
       "rtpsim-playout: invalid value for --algorithm: 'fixed:x': expected fixed:D, ewma, "
       "ewma-fast, min, spike or percentile[:Q[,W]] (D a whole number, Q from 0 to 100, W from 1 "
       "to 10000000) (see --help)\n"},
      {{"--log", "no/l.csv", "trace.txt"},
       "rtpsim-playout: cannot create log: no/l.csv: No such file or directory\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {kExe};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const test::ProcessResult r = test::runProcess(argv, inFolder(dir));
    EXPECT_EQ(r.exitStatus, 1) << row.err;
    EXPECT_EQ(r.out, "") << row.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(test::readFile(dir / "s.g192"), "older stream") << row.err;
    EXPECT_EQ(test::readFile(dir / "l.csv"), "older log") << row.err;
  }
  // The exact list also catches leftover temporary files. The parentheses keep the preprocessor
  // from splitting the braced list at its commas.
  EXPECT_EQ(test::filesIn(dir),
            (std::set<std::string>{"bad.txt", "cut.rtpg192", "l.csv", "other.txt", "run.rtpg192",
                                   "s.g192", "trace.txt"}));
}

// --version ends the run with status 0 even though a bad --algorithm value follows it.
TEST(RtpsimPlayoutE2e, PrintsHelpAndVersion) {
  const test::ProcessResult version = test::runProcess({kExe, "--version", "--algorithm", "x"});
  EXPECT_EQ(version.exitStatus, 0);
  // Joined by the compiler as adjacent literals, so RTPSIM_VERSION must be a string literal.
  EXPECT_EQ(version.out, "rtpsim-playout " RTPSIM_VERSION "\n");
  const test::ProcessResult help = test::runProcess({kExe, "-h"});
  EXPECT_EQ(help.exitStatus, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: rtpsim-playout [options] TRACE [PACKETFILE]\n", 0), 0u);
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace rtpsim::playout
