// End to end: the built rtpsim-report on files in a temporary folder. Every
// case checks the exit status and the whole of standard output and standard
// error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "report/delay_plot.h"
#include "report/report_format.h"
#include "tests/report/report_model.h"
#include "tests/support/test_support.h"

namespace rtpsim::report {
namespace {

// Runs the report program as a child process on small hand-made traces and compares what it prints
// and writes with expected text. Most expectations are literals worked out by hand; the restart
// test takes them from a separate model of the report instead. Table-driven cases go through one
// runner that gives each case a folder of its own. Tests that need shell redirection, standard
// input or a look at written files start the program themselves. The last test hands the plot to a
// real browser and checks the screenshot with a small PNG reader defined here.
const std::string kExe = RTPSIM_REPORT_EXE;
constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// Two-frame packets: the first is overtaken by the third, the second is
// lost, frame 5 arrives 10 before its timestamp.
const std::string kTrace = std::string(kHeader) +
                           "0;0;0;120;33\n1;0;20;120;33\n2;1;40;-1;33\n3;1;60;-1;33\n"
                           "4;2;80;90;33\n5;2;100;90;33\n";

// One frame per packet and nothing received: the loss rate is known (100 %), but no delay or
// jitter exists. The outputs must show that as "no packet arrived", "-" or null, not as 0.
const std::string kLost = std::string(kHeader) + "0;0;0;-1;33\n1;1;20;-1;33\n";

// One run of the program with everything it needs and must produce. The output is compared
// exactly, so a single changed space in a report fails the case.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // written before the run
  std::vector<std::string> args;             // after the program; names are in the folder
  // An exit status of 0 goes with a report or help text, 1 with a message on standard error, for
  // wrong usage and for file errors alike.
  int status;
  std::string out;
  std::string err;
};

// Running inside the folder lets cases use bare names such as t.txt. The program repeats names as
// given in its messages, so the expected text need not contain the changing path of the temporary
// folder.
test::RunOptions inFolder(const test::TempDir& dir) {
  test::RunOptions options;
  options.workDir = dir.path.string();
  return options;
}

// Runs the cases one after another. The checks are EXPECTs, so a failing case does not hide the
// ones after it, and the case name in the message tells which row of the table failed.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Created inside the loop, so a file that one case leaves behind cannot make the next case
    // pass or fail.
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      test::writeFile(dir / name, bytes);
    }
    std::vector<std::string> argv = {kExe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = test::runProcess(argv, inFolder(dir));
    EXPECT_EQ(r.exitStatus, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// The figures of kTrace, worked by hand: two frames per packet, seen from
// the trace. The packets' network delays are 120 (sent at 0) and 10 (sent
// at 80); the frames' own delays 120, 100, 10 and -10. Arrival order packet
// 2, packet 0: transits 10 and 120 give J = 110/16 after the second, 0
// after the first. No late frame may be among 6 frames for 1 % or 0.1 %:
// both need the largest frame delay, 120.
TEST(RtpsimReportE2e, PrintsTheReport) {
  // The header alone is a valid trace in which nothing was sent: the run succeeds. The single
  // report then gives a frame loss rate of 0, while the late loss has no value and is null in
  // JSON.
  const std::string header = std::string(kHeader);
  // At playout delay 0, the 2 lost frames and the 3 with delays 120, 100 and 10 make 5 of 6, 83.33
  // %. At 100 only the 120 is late, since a delay equal to the playout delay is in time: 3 of 6,
  // 50 %. With 3 frames allowed late, the next delay is -10, but the answer is 0: a playout delay
  // does not go below zero. Intervals go by the packet's sending time, so frame 3 (timestamp 60,
  // packet sent at 40) counts in the first 60 ms.
  runCases({
      {"text",
       {{"t.txt", kTrace}},
       {"--playout-delays", "0,100", "t.txt"},
       0,
       "frames:      6 sent, 4 arrived, 2 lost (33.33 %)\n"
       "packets:     3 sent, 2 arrived, 1 lost, 1 reordered\n"
       "duplicates:  0\n"
       "packing:     2 frames per packet (a packet holds two frames)\n"
       "loss bursts: 1, longest 1 packet\n"
       "  1 packet:  1\n"
       "delay:       min 10, mean 65.00, p50 10, p95 120, p99 120, max 120\n"
       "jitter:      6.88 (mean 3.44, max 6.88)\n"
       "late loss (frames lost or later than the playout delay):\n"
       "           0:  83.33 %\n"
       "         100:  50.00 %\n"
       "playout delay for at most this share of frames late (losses not counted):\n"
       "         1 %: 120\n"
       "       0.1 %: 120\n",
       ""},
      {"json",
       {{"t.txt", kTrace}},
       {"t.txt", "--json", "--playout-delays=0,100"},
       0,
       "{\n"
       "  \"frames\": {\"sent\": 6, \"arrived\": 4, \"lost\": 2, \"lossRate\": "
       "0.3333333333333333},\n"
       "  \"packets\": {\"sent\": 3, \"arrived\": 2, \"lost\": 1, \"reordered\": 1, "
       "\"duplicates\": 0, \"framesPerPacket\": 2},\n"
       "  \"lossBursts\": {\"count\": 1, \"longest\": 1, \"histogram\": {\"1\": 1}},\n"
       "  \"delay\": {\"min\": 10, \"mean\": 65, \"p50\": 10, \"p95\": 120, \"p99\": 120, "
       "\"max\": 120},\n"
       "  \"jitter\": 6.875, \"jitterMean\": 3.4375, \"jitterMax\": 6.875,\n"
       "  \"lateLoss\": [\n"
       "    {\"playoutDelay\": 0, \"lossRate\": 0.8333333333333334},\n"
       "    {\"playoutDelay\": 100, \"lossRate\": 0.5}\n"
       "  ],\n"
       "  \"lateLossTargets\": [{\"percent\": 1, \"playoutDelay\": 120}, {\"percent\": 0.1, "
       "\"playoutDelay\": 120}],\n"
       "  \"intervalLength\": 1, \"intervalPlayoutDelay\": 120,\n"
       "  \"intervals\": [\n"
       "    {\"start\": 0, \"sent\": 6, \"lost\": 2, \"late\": 0, \"meanDelay\": 65, "
       "\"maxDelay\": 120}\n"
       "  ]\n"
       "}\n",
       ""},
      // Told one frame per packet, packet 2 starts at 80 all the same; the
      // targets and intervals follow the options. Of 6 frames, 50 % allows 3
      // late, 33.4 % 2 and 12.5 % none; at a playout delay of 50 frames 0
      // and 1 are late, and intervals of 60 ms split the run.
      {"text with targets, intervals and a playout delay",
       {{"t.txt", kTrace}},
       {"--playout-delays", "0", "--late-loss-targets", "50,33.4,12.5", "--interval", "0.06",
        "--playout-delay", "50", "--frames-per-packet", "1", "t.txt"},
       0,
       "frames:      6 sent, 4 arrived, 2 lost (33.33 %)\n"
       "packets:     3 sent, 2 arrived, 1 lost, 1 reordered\n"
       "duplicates:  0\n"
       "packing:     1 frame per packet (as given)\n"
       "loss bursts: 1, longest 1 packet\n"
       "  1 packet:  1\n"
       "delay:       min 10, mean 65.00, p50 10, p95 120, p99 120, max 120\n"
       "jitter:      6.88 (mean 3.44, max 6.88)\n"
       "late loss (frames lost or later than the playout delay):\n"
       "           0:  83.33 %\n"
       "playout delay for at most this share of frames late (losses not counted):\n"
       "        50 %: 0\n"
       "      33.4 %: 10\n"
       "      12.5 %: 120\n"
       "intervals of 0.06 s of sending time, late after a playout delay of 50:\n"
       "       start    sent    lost    late  mean delay  max delay\n"
       "           0       4       2       2      120.00        120\n"
       "        0.06       2       0       0       10.00         10\n",
       ""},
      {"text, nothing arrived",
       {{"t.txt", kLost}},
       {"--playout-delays", "0", "--interval", "1", "t.txt"},
       0,
       "frames:      2 sent, 0 arrived, 2 lost (100.00 %)\n"
       "packets:     2 sent, 0 arrived, 2 lost, 0 reordered\n"
       "duplicates:  0\n"
       "packing:     1 frame per packet (no packet holds two frames and no frame arrived before "
       "its timestamp)\n"
       "loss bursts: 1, longest 2 packets\n"
       "  2 packets: 1\n"
       "delay:       no packet arrived\n"
       "jitter:      no packet arrived\n"
       "late loss (frames lost or later than the playout delay):\n"
       "           0: 100.00 %\n"
       "playout delay for at most this share of frames late (losses not counted):\n"
       "         1 %: no packet arrived\n"
       "       0.1 %: no packet arrived\n"
       "intervals of 1 s of sending time:\n"
       "       start    sent    lost    late  mean delay  max delay\n"
       "           0       2       2       0           -          -\n",
       ""},
      {"json, nothing arrived",
       {{"t.txt", kLost}},
       {"--json", "--playout-delays", "0", "t.txt"},
       0,
       "{\n"
       "  \"frames\": {\"sent\": 2, \"arrived\": 0, \"lost\": 2, \"lossRate\": 1},\n"
       "  \"packets\": {\"sent\": 2, \"arrived\": 0, \"lost\": 2, \"reordered\": 0, "
       "\"duplicates\": 0, \"framesPerPacket\": 1},\n"
       "  \"lossBursts\": {\"count\": 1, \"longest\": 2, \"histogram\": {\"2\": 1}},\n"
       "  \"delay\": {\"min\": null, \"mean\": null, \"p50\": null, \"p95\": null, \"p99\": "
       "null, \"max\": null},\n"
       "  \"jitter\": null, \"jitterMean\": null, \"jitterMax\": null,\n"
       "  \"lateLoss\": [\n"
       "    {\"playoutDelay\": 0, \"lossRate\": 1}\n"
       "  ],\n"
       "  \"lateLossTargets\": [{\"percent\": 1, \"playoutDelay\": null}, {\"percent\": 0.1, "
       "\"playoutDelay\": null}],\n"
       "  \"intervalLength\": 1, \"intervalPlayoutDelay\": null,\n"
       "  \"intervals\": [\n"
       "    {\"start\": 0, \"sent\": 2, \"lost\": 2, \"late\": 0, \"meanDelay\": null, "
       "\"maxDelay\": null}\n"
       "  ]\n"
       "}\n",
       ""},
      {"text, nothing sent",
       {{"t.txt", header}},
       {"--playout-delays", "0", "--late-loss-targets", "1", "--interval", "1", "t.txt"},
       0,
       "frames:      0 sent, 0 arrived, 0 lost (0.00 %)\n"
       "packets:     0 sent, 0 arrived, 0 lost, 0 reordered\n"
       "duplicates:  0\n"
       "packing:     1 frame per packet (no packet holds two frames and no frame arrived before "
       "its timestamp)\n"
       "loss bursts: 0, longest 0 packets\n"
       "delay:       nothing was sent\n"
       "jitter:      nothing was sent\n"
       "late loss (frames lost or later than the playout delay):\n"
       "  nothing was sent\n"
       "playout delay for at most this share of frames late (losses not counted):\n"
       "         1 %: nothing was sent\n"
       "intervals of 1 s of sending time:\n"
       "  nothing was sent\n",
       ""},
      {"json, nothing sent",
       {{"t.txt", header}},
       {"--json", "--playout-delays", "0", "--late-loss-targets", "1", "t.txt"},
       0,
       "{\n"
       "  \"frames\": {\"sent\": 0, \"arrived\": 0, \"lost\": 0, \"lossRate\": 0},\n"
       "  \"packets\": {\"sent\": 0, \"arrived\": 0, \"lost\": 0, \"reordered\": 0, "
       "\"duplicates\": 0, \"framesPerPacket\": 1},\n"
       "  \"lossBursts\": {\"count\": 0, \"longest\": 0, \"histogram\": {}},\n"
       "  \"delay\": {\"min\": null, \"mean\": null, \"p50\": null, \"p95\": null, \"p99\": "
       "null, \"max\": null},\n"
       "  \"jitter\": null, \"jitterMean\": null, \"jitterMax\": null,\n"
       "  \"lateLoss\": [\n"
       "    {\"playoutDelay\": 0, \"lossRate\": null}\n"
       "  ],\n"
       "  \"lateLossTargets\": [{\"percent\": 1, \"playoutDelay\": null}],\n"
       "  \"intervalLength\": 1, \"intervalPlayoutDelay\": null,\n"
       "  \"intervals\": []\n"
       "}\n",
       ""},
  });
}

// The pass starts again when it finds two frames in a packet late in the
// trace, or a packet that arrives before one it has handed on: from a file
// and from a pipe, with the rows going to a file or to standard output, the
// result is the model's.
TEST(RtpsimReportE2e, StartsAgainFromAFileOrAPipe) {
  // Thirty packets of one frame, then packet 30 with two. Packets 4, 13 and 22 are lost; the
  // others are delayed by 0 to 148, so no frame arrives before its timestamp and only the last two
  // rows reveal the packing, after 30 packets were read as single frames.
  std::string twoLate;
  // Packet 20 is sent at 400 but arrives at 100, while the others take 50 each. Packet 2 arrives
  // at 90 and packet 3 at 110, so packet 20 lands ahead of packets 3 to 19, which come earlier in
  // the trace.
  std::string early;
  for (std::uint32_t k = 0; k < 30; ++k) {
    const std::string ts = std::to_string(20 * k);
    twoLate += std::to_string(k) + ";" + std::to_string(k) + ";" + ts + ";" +
               (k % 9 == 4 ? std::string("-1") : std::to_string(20 * k + 37 * (k % 5))) + ";33\n";
    early += std::to_string(k) + ";" + std::to_string(k) + ";" + ts + ";" +
             std::to_string(k == 20 ? 100 : 20 * k + 50) + ";33\n";
  }
  // Both rows carry sequence number 30 and the same arrival time, which makes them one packet of
  // two frames.
  twoLate += "30;30;600;700;33\n31;30;620;700;33\n";
  // The joined trace meets both conditions in one run, and its frame ids, sequence numbers and
  // timestamps drop back to 0 in the middle.
  for (const std::string& lines : {twoLate, early, twoLate + early}) {
    const std::vector<TraceFrame> frames = reportTest::parseFrames(lines);
    ReportOptions options;
    // The program is run without --playout-delays, so the model must be given the default list by
    // hand: 0, 20, ..., 400, which is 21 values. A change of that default has to be made here too.
    for (std::uint32_t d = 0; d <= 400; d += 20) {
      options.playoutDelays.push_back(d);
    }
    // The expected result comes from the test's own model, working on the whole list of frames,
    // and is printed by the program's own formatter. The comparison therefore tests the figures;
    // the layout is tested by the literal texts above.
    const ReceiverReport model = reportTest::model::report(frames, options);
    // The rows depend on the packing, which the model derives from the complete trace. Rows built
    // before the packing was known would differ from these.
    const std::string csv = reportTest::model::csv(
        reportTest::model::packets(frames, reportTest::model::framesPerPacket(frames)));
    test::TempDir dir;
    test::writeFile(dir / "t.txt", kHeader + lines);
    // The operand "-" makes the program read these bytes from standard input, where it cannot
    // simply open the trace by name a second time.
    test::ChildStreams pipe;
    pipe.stdinData = kHeader + lines;
    const test::ProcessResult json = test::runProcess({kExe, "--json", "t.txt"}, inFolder(dir));
    EXPECT_EQ(json.out, formatJsonReport(model));
    // Report and rows leave in the same run, one to standard output and one to a file, so starting
    // again must not leave rows of the abandoned pass in p.csv or print anything twice.
    const test::ProcessResult piped =
        test::runProcess({kExe, "--json", "--csv", "p.csv", "-"}, inFolder(dir), pipe);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, formatJsonReport(model));
    EXPECT_EQ(test::readFile(dir / "p.csv"), csv);
    // With the rows on standard output the report is not printed, so --interval must leave no
    // trace in the output.
    const test::ProcessResult rows =
        test::runProcess({kExe, "--csv", "-", "--interval", "1", "-"}, inFolder(dir), pipe);
    EXPECT_EQ(rows.out, csv);
    // The text report shows intervals only on request, JSON always does. Asking for 1 s, the
    // default length, lets the same model serve both; the flag passed to the formatter stands for
    // that request.
    const test::ProcessResult text =
        test::runProcess({kExe, "--interval", "1", "t.txt"}, inFolder(dir));
    EXPECT_EQ(text.out, formatTextReport(model, true));
  }
}

// Standard output that leads to the trace itself, however it was opened,
// is refused before anything is written: the trace stays as it was.
TEST(RtpsimReportE2e, RefusesStandardOutputThatIsTheTrace) {
  // Hides the outer Case within this test: these runs need a shell command for the redirection,
  // not a list of arguments.
  struct Case {
    const char* name;
    const char* shell;  // $0 is the program
    const char* what;   // what standard output would carry
    const char* trace;  // as the message names it
  };
  // The redirections are >> and 1<> because neither empties the file. With a plain > the shell
  // would truncate the trace before the program started, and there would be nothing left to
  // protect. The links cover both directions: output led through the link, and the trace named
  // through it, so comparing names would not be enough.
  const Case cases[] = {
      {"appended", "\"$0\" t.txt >> t.txt", "report", "t.txt"},
      {"read and written", "\"$0\" --json t.txt 1<> t.txt", "report", "t.txt"},
      {"through a symbolic link", "\"$0\" t.txt >> link", "report", "t.txt"},
      {"the trace through a link", "\"$0\" link >> t.txt", "report", "link"},
      {"standard input and output", "\"$0\" - < t.txt >> t.txt", "report", "standard input"},
      {"rows there", "\"$0\" --csv - t.txt >> t.txt", "CSV file", "t.txt"},
      {"plot there", "\"$0\" --svg - t.txt 1<> link", "plot", "t.txt"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "t.txt", kTrace);
    // The target is relative and so resolves in the link's own folder. It is an ASSERT because the
    // cases that use the link mean nothing without it.
    ASSERT_EQ(::symlink("t.txt", (dir / "link").c_str()), 0);
    // With sh -c, the first argument after the command becomes $0. The program's path thus reaches
    // the shell without being pasted into the command text, and the quotes around $0 keep it one
    // word.
    const test::ProcessResult r = test::runProcess({"/bin/sh", "-c", c.shell, kExe}, inFolder(dir));
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_EQ(r.err, std::string("rtpsim-report: cannot write ") + c.what +
                         ": standard output: it is the trace file " + c.trace + "\n")
        << c.name;
    // The refusal must come before the first byte: under >> even a partial report would show up
    // here as extra bytes at the end of the trace.
    EXPECT_EQ(test::readFile(dir / "t.txt"), kTrace) << c.name;
  }
}

// A relay's trace of a duplicated datagram: the copy repeats the
// sequence number and rtpTs and arrives later; it is counted, and the
// first copy's arrival stands.
TEST(RtpsimReportE2e, CountsADuplicatedDatagram) {
  // Packet 0 takes 50 and packet 1 takes 60 - 20 = 40, so the mean is 45 and the jitter 10/16 =
  // 0.625, printed as 0.62. If the copy's arrival at 80 counted instead, the maximum would be 80
  // and packet 1, arriving at 60, would have overtaken packet 0. At a playout delay of 45 only the
  // frame that took 50 is late: 1 of 2.
  runCases({{"relay trace",
             {{"r.txt", std::string(kHeader) + "0;0;0;50;12\n1;0;0;80;12\n2;1;20;60;12\n"}},
             {"--playout-delays", "45", "--late-loss-targets", "1", "r.txt"},
             0,
             "frames:      2 sent, 2 arrived, 0 lost (0.00 %)\n"
             "packets:     2 sent, 2 arrived, 0 lost, 0 reordered\n"
             "duplicates:  1\n"
             "packing:     1 frame per packet (no packet holds two frames and no frame arrived "
             "before its timestamp)\n"
             "loss bursts: 0, longest 0 packets\n"
             "delay:       min 40, mean 45.00, p50 40, p95 50, p99 50, max 50\n"
             "jitter:      0.62 (mean 0.31, max 0.62)\n"
             "late loss (frames lost or later than the playout delay):\n"
             "          45:  50.00 %\n"
             "playout delay for at most this share of frames late (losses not counted):\n"
             "         1 %: 50\n",
             ""}});
}

// One row per trace, as text, CSV (to a file or standard output) and JSON;
// a trace that cannot be read fails the whole table.
TEST(RtpsimReportE2e, TablesSeveralTraces) {
  // An ordinary trace, one with every packet lost and one with nothing sent: the three differ in
  // which columns have a value.
  const std::map<std::string, std::string> files = {
      {"t.txt", kTrace}, {"lost.txt", kLost}, {"empty.txt", kHeader}};
  const std::vector<std::string> traces = {"t.txt", "lost.txt", "empty.txt"};
  // Puts the case's own options between --table and the trace names. It takes the list by value,
  // so each call builds a fresh argument list.
  auto with = [&traces](std::vector<std::string> args) {
    args.insert(args.begin(), "--table");
    args.insert(args.end(), traces.begin(), traces.end());
    return args;
  };
  // A missing value is an empty field, never 0. For the empty trace that includes the loss rate,
  // unlike the report of a single trace, which prints 0 there. The last two column names come from
  // the default targets, 1 and 0.1.
  const std::string csv =
      "trace,framesSent,lossRate,meanDelay,p99Delay,jitter,playoutDelayFor1%,"
      "playoutDelayFor0.1%\n"
      "t.txt,6,0.3333333333333333,65,120,6.875,120,120\n"
      "lost.txt,2,1,,,,,\n"
      "empty.txt,0,,,,,,\n";
  // With a missing trace, standard output must stay empty although t.txt was readable: no row may
  // be printed until all traces have been read. The CSV is also checked against each trace of the
  // table, here the second one.
  runCases({
      {"text", files, with({}), 0,
       "trace      frames sent  loss %  mean delay  p99 delay  jitter  1 % late  0.1 % late\n"
       "t.txt                6   33.33       65.00        120    6.88       120         120\n"
       "lost.txt             2  100.00           -          -       -         -           -\n"
       "empty.txt            0       -           -          -       -         -           -\n",
       ""},
      {"csv on standard output", files, with({"--csv", "-"}), 0, csv, ""},
      {"json, a target of its own", files, with({"--json", "--late-loss-targets", "50"}), 0,
       "{\n"
       "  \"lateLossTargets\": [50],\n"
       "  \"traces\": [\n"
       "    {\"trace\": \"t.txt\", \"framesSent\": 6, \"lossRate\": 0.3333333333333333, "
       "\"meanDelay\": 65, \"p99Delay\": 120, \"jitter\": 6.875, \"playoutDelays\": [0]},\n"
       "    {\"trace\": \"lost.txt\", \"framesSent\": 2, \"lossRate\": 1, \"meanDelay\": null, "
       "\"p99Delay\": null, \"jitter\": null, \"playoutDelays\": [null]},\n"
       "    {\"trace\": \"empty.txt\", \"framesSent\": 0, \"lossRate\": null, \"meanDelay\": "
       "null, \"p99Delay\": null, \"jitter\": null, \"playoutDelays\": [null]}\n"
       "  ]\n"
       "}\n",
       ""},
      {"a missing trace",
       files,
       {"--table", "t.txt", "nope.txt"},
       1,
       "",
       "rtpsim-report: cannot open trace file: nope.txt: No such file or directory\n"},
      {"no plot of a table", files, with({"--svg", "p.svg"}), 1, "",
       "rtpsim-report: --svg cannot be used with --table (see --help)\n"},
      {"the CSV onto a trace", files, with({"--csv", "lost.txt"}), 1, "",
       "rtpsim-report: cannot write CSV file: lost.txt: it is the trace file lost.txt\n"},
  });
  test::TempDir dir;
  for (const auto& [name, bytes] : files) {
    test::writeFile(dir / name, bytes);
  }
  // Run apart from the table of cases because runCases removes its folder before a written file
  // could be inspected.
  std::vector<std::string> argv = {kExe, "--csv", "table.csv"};
  const std::vector<std::string> rest = with({});
  argv.insert(argv.end(), rest.begin(), rest.end());
  const test::ProcessResult r = test::runProcess(argv, inFolder(dir));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(test::readFile(dir / "table.csv"), csv);
  // Only the start of the heading is checked, enough to show that the text table still goes to
  // standard output when the CSV goes to a file; its full text is compared above.
  EXPECT_EQ(r.out.substr(0, 6), "trace ");
}

// Rows per packet to a file or to standard output, which then carries them
// in place of the report.
TEST(RtpsimReportE2e, WritesRowsPerPacket) {
  // The reordered mark is on the packet that was overtaken: packet 0 arrives at 120, after packet
  // 2 at 90. The lost packet keeps its sending time but has empty arrival and delay fields.
  const std::string rows =
      "seq,sendTime,arrivalTime,delay,lost,reordered\n"
      "0,0,120,120,0,1\n"
      "1,40,,,1,0\n"
      "2,80,90,10,0,0\n";
  test::TempDir dir;
  test::writeFile(dir / "t.txt", kTrace);
  // The report without --csv is the reference for the next run: writing rows to a file must not
  // change a byte of it.
  const test::ProcessResult text = test::runProcess({kExe, "t.txt"}, inFolder(dir));
  const test::ProcessResult toFile =
      test::runProcess({kExe, "--csv", "p.csv", "t.txt"}, inFolder(dir));
  EXPECT_EQ(toFile.exitStatus, 0);
  EXPECT_EQ(toFile.err, "");
  EXPECT_EQ(toFile.out, text.out);
  EXPECT_EQ(test::readFile(dir / "p.csv"), rows);

  // The rows displace the JSON report as well, so standard output never mixes two formats.
  const test::ProcessResult toStdout =
      test::runProcess({kExe, "--csv", "-", "--json", "t.txt"}, inFolder(dir));
  EXPECT_EQ(toStdout.exitStatus, 0);
  EXPECT_EQ(toStdout.err, "");
  EXPECT_EQ(toStdout.out, rows);

  // "./t.txt" and "t.txt" are the same file under two spellings, and the message quotes each as it
  // was given. When rows and plot share a target, it is the CSV that gets named as the one that
  // cannot be written.
  runCases({
      {"rows onto the trace",
       {{"t.txt", kTrace}},
       {"--csv", "./t.txt", "t.txt"},
       1,
       "",
       "rtpsim-report: cannot write CSV file: ./t.txt: it is the trace file t.txt\n"},
      {"rows onto the plot",
       {{"t.txt", kTrace}},
       {"--csv", "p.svg", "--svg", "p.svg", "t.txt"},
       1,
       "",
       "rtpsim-report: cannot write CSV file: p.svg: it is the plot p.svg\n"},
      {"rows into a missing folder",
       {{"t.txt", kTrace}},
       {"--csv", "no/p.csv", "t.txt"},
       1,
       "",
       "rtpsim-report: cannot create CSV file: no/p.csv: No such file or directory\n"},
  });

  // Standard output led to the file of the rows or the plot: replacing that
  // file would leave the report, or the plot, in a file without a name.
  for (const char* command :
       {"exec \"$0\" --csv p.csv t.txt > p.csv", "exec \"$0\" --svg - --csv p.csv t.txt > p.csv",
        "exec \"$0\" --csv - --svg p.csv t.txt >> p.csv"}) {
    // Written afresh in each round, because a > redirection of the round before has emptied it.
    test::writeFile(dir / "p.csv", "older\n");
    const test::ProcessResult r = test::runProcess({"/bin/sh", "-c", command, kExe}, inFolder(dir));
    // True for the third command only, where the file belongs to the plot and the rows go to
    // standard output. The second command also has --svg, but with "-", so the search includes the
    // file name.
    const bool plot = std::string(command).find("--svg p.csv") != std::string::npos;
    EXPECT_EQ(r.exitStatus, 1) << command;
    EXPECT_EQ(r.err, std::string("rtpsim-report: cannot write ") + (plot ? "plot" : "CSV file") +
                         ": p.csv: it is standard output\n")
        << command;
    EXPECT_EQ(r.out, "") << command;
    // The first two commands use >, so the shell has emptied the file before the program starts;
    // the third uses >> and keeps the old line. In both cases the program itself must add nothing.
    EXPECT_EQ(test::readFile(dir / "p.csv"), plot ? "older\n" : "") << command;
  }
}

// Help and version succeed without a trace; wrong usage ends with a pointer to --help, file errors
// with the file and the reason.
TEST(RtpsimReportE2e, HelpAndErrors) {
  const std::string malformed = std::string(kHeader) + "0;0;0;120;33\n1;1;20;-1\n";
  // Compared as a whole, so a new option, default or line break in the help text has to be
  // repeated here.
  const std::string help =
      "Usage: rtpsim-report [options] trace [trace...]\n"
      "Prints the receiver report of a trace: losses, delay, jitter, reordering,\n"
      "the late loss of a playout buffer and the delay a late-loss target needs;\n"
      "with --table, one row for each of several traces.\n"
      "\n"
      "Operands:\n"
      "  trace                   trace file written by rtpsim (-: standard input)\n"
      "  traces ...              more traces, with --table\n"
      "\n"
      "Options:\n"
      "  -h,--help               print this help and exit\n"
      "  --version               print the program's name and version and exit\n"
      "  --json                  print the report as one JSON object\n"
      "  --svg FILE              also write a plot of delays and late loss\n"
      "  --csv FILE              also write one CSV row per packet sent\n"
      "  --playout-delays LIST   late-loss playout delays in ms (default: 0,20,...,400)\n"
      "  --late-loss-targets LIST\n"
      "                          percentages of late frames to meet (default: 1,0.1)\n"
      "  --frames-per-packet F   1 or 2 (default: 2 if the trace shows two)\n"
      "  --interval S            add a table of S-second intervals (JSON: always, 1 s)\n"
      "  --playout-delay D       playout delay in ms of the intervals (default: the 1 % target's)\n"
      "  --table                 a row per trace: loss, delay, jitter, target delays\n";
  // "--plot" appears twice on purpose: alone it is an unknown option, but together with -h the
  // help is printed with status 0, whatever else is wrong with the line.
  runCases({
      {"help", {}, {"--help"}, 0, help, ""},
      {"help wins over a bad command line", {}, {"--plot", "-h", "a", "b"}, 0, help, ""},
      {"version", {}, {"--version"}, 0, std::string("rtpsim-report ") + RTPSIM_VERSION + "\n", ""},
      {"no trace", {}, {}, 1, "", "rtpsim-report: missing trace (see --help)\n"},
      {"unknown option",
       {{"t.txt", kTrace}},
       {"--plot", "t.txt"},
       1,
       "",
       "rtpsim-report: unknown option --plot (see --help)\n"},
      {"missing file",
       {},
       {"nope.txt"},
       1,
       "",
       "rtpsim-report: cannot open trace file: nope.txt: No such file or directory\n"},
      {"a folder", {}, {"."}, 1, "", "rtpsim-report: cannot open trace file: .: Is a directory\n"},
      {"malformed line",
       {{"t.txt", malformed}},
       {"t.txt"},
       1,
       "",
       "rtpsim-report: malformed trace file: t.txt:3: expected 5 fields separated by ';', "
       "found 4\n"},
      {"plot into a missing folder",
       {{"t.txt", kTrace}},
       {"--svg", "no/p.svg", "t.txt"},
       1,
       "",
       "rtpsim-report: cannot create plot: no/p.svg: No such file or directory\n"},
      {"plot onto the trace",
       {{"t.txt", kTrace}},
       {"--svg", "./t.txt", "t.txt"},
       1,
       "",
       "rtpsim-report: cannot write plot: ./t.txt: it is the trace file t.txt\n"},
  });
}

// A trace that cannot be read is a read error, not an empty or malformed
// trace: here standard input is closed.
TEST(RtpsimReportE2e, ReadErrorIsNamed) {
  test::TempDir dir;
  // "<&-" closes descriptor 0 before the program starts, so its read fails with "Bad file
  // descriptor". Treating a failed read as end of file would wrongly report an empty trace.
  const test::ProcessResult r =
      test::runProcess({"/bin/sh", "-c", "exec \"$0\" - <&-", kExe}, inFolder(dir));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "rtpsim-report: cannot read trace file: standard input: Bad file descriptor\n");
}

// A standard output whose reader has gone ends the program as SIGPIPE ends
// a filter there: no message, status 141 in the shell. The report is made
// long enough not to fit the pipe.
TEST(RtpsimReportE2e, ClosedPipeEndsQuietly) {
  test::TempDir dir;
  test::writeFile(dir / "t.txt", kTrace);
  // Builds "0,1,...,19999". Each delay gives a 23-byte line of the report, about 460 kB in all,
  // well beyond the usual 64 KiB of a Linux pipe. The list itself is about 109 kB; Linux limits a
  // single argument to 128 KiB, so 30000 delays would no longer start.
  std::string delays = "0";
  for (int k = 1; k < 20000; ++k) {
    delays += ',';
    delays += std::to_string(k);
  }
  // The shell reports the status of head, the last command of the pipeline, so the program's own
  // status is saved to a file inside the braces. Death by SIGPIPE, signal 13, shows there as 128 +
  // 13 = 141. Its standard error goes to a file too, to prove that it stayed silent.
  const test::ProcessResult r = test::runProcess(
      {"/bin/sh", "-c",
       "{ \"$0\" --playout-delays \"$1\" t.txt 2>err; echo $? >status; } | head -c 1 >sink", kExe,
       delays},
      inFolder(dir));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(test::readFile(dir / "status"), "141\n");
  EXPECT_EQ(test::readFile(dir / "err"), "");
  // The one byte that head took is the first letter of "frames:", which shows that the report had
  // started before the reader left.
  EXPECT_EQ(test::readFile(dir / "sink"), "f");
}

// The plot goes to its file; the report still goes to standard output.
TEST(RtpsimReportE2e, WritesThePlotBesideTheReport) {
  test::TempDir dir;
  test::writeFile(dir / "t.txt", kTrace);
  // No working folder is set here, so the files are named by their full paths.
  const test::ProcessResult text = test::runProcess({kExe, dir / "t.txt"});
  const test::ProcessResult r = test::runProcess({kExe, "--svg", dir / "p.svg", dir / "t.txt"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, text.out);
  const std::string svg = test::readFile(dir / "p.svg");
  // A match of rfind at position 0 means that the text begins with this prefix.
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_NE(svg.find(" width=\"" + std::to_string(kPlotWidth) + "\" height=\"" +
                     std::to_string(kPlotHeight) + "\""),
            std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // One mark per packet: one arrived in order, one reordered, one lost.
  auto marks = [&svg](const std::string& series) {
    // Finds the path data of a series by its class attribute, which must be followed directly by
    // the d attribute; a different attribute order in the plot would break this search.
    const std::string start = "class=\"" + series + "\" d=\"";
    const std::size_t from = svg.find(start);
    if (from == std::string::npos) {
      // A series that is absent gives npos, so it cannot be mistaken for one that is present with
      // no marks.
      return std::string::npos;
    }
    const std::size_t begin = from + start.size();
    const std::string d = svg.substr(begin, svg.find('"', begin) - begin);
    // Each mark starts with a moveto command, so the number of M letters in the path data is the
    // number of marks.
    return static_cast<std::size_t>(std::count(d.begin(), d.end(), 'M'));
  };
  EXPECT_EQ(marks("arrived"), 1u);
  EXPECT_EQ(marks("reordered"), 1u);
  EXPECT_EQ(marks("lost"), 1u);

  // On standard output the plot takes the report's place.
  const test::ProcessResult toStdout = test::runProcess({kExe, "--svg", "-", dir / "t.txt"});
  EXPECT_EQ(toStdout.exitStatus, 0);
  EXPECT_EQ(toStdout.err, "");
  EXPECT_EQ(toStdout.out, svg);
}

// Reads four bytes, most significant first, as PNG stores its numbers. The caller makes sure that
// at + 4 does not pass the end. The cast matters where char is signed: a byte such as 0x89 would
// otherwise be widened to 0xFFFFFF89 and overwrite the higher bytes.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    v = (v << 8) | static_cast<std::uint8_t>(bytes[at + k]);
  }
  return v;
}

// The CRC that PNG uses, worked bit by bit without a table: it starts with all ones and is
// inverted at the end. For the nine characters "123456789" it gives 0xCBF43926. The range must lie
// within the string.
std::uint32_t crc32(const std::string& bytes, std::size_t at, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t k = at; k < at + n; ++k) {
    crc ^= static_cast<std::uint8_t>(bytes[k]);
    for (int bit = 0; bit < 8; ++bit) {
      // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the polynomial
      // is applied only for a set bit, without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// Walks the chunks of a PNG file: signature, IHDR first, every chunk's CRC,
// IEND last. Returns an empty string or what is wrong; fills the size.
std::string checkPng(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  // The signature is eight bytes long, which is why the walk over the chunks starts at 8.
  if (png.rfind("\x89PNG\r\n\x1a\n", 0) != 0) {
    return "no PNG signature";
  }
  std::size_t at = 8;
  bool first = true;
  // Twelve bytes are the smallest chunk: length, type and CRC of four bytes each, with no data.
  // The condition also keeps the subtraction below from wrapping around.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = be32(png, at);
    // Compares with what is left instead of adding the length to the position, so a huge length
    // from a damaged file is caught before it is used as an offset.
    if (length > png.size() - at - 12) {
      return "chunk runs past the end";
    }
    const std::string type = png.substr(at + 4, 4);
    // The CRC follows the data and covers type and data but not the length field: it runs over 4 +
    // length bytes from at + 4.
    if (be32(png, at + 8 + length) != crc32(png, at + 4, 4 + length)) {
      return "bad CRC in " + type;
    }
    if (first) {
      // IHDR has 13 bytes of data and begins with width and height, four bytes each. In the file
      // they stand at offsets 16 and 20.
      if (type != "IHDR" || length != 13) {
        return "first chunk is not IHDR";
      }
      width = be32(png, at + 8);
      height = be32(png, at + 12);
      first = false;
    }
    at += 12 + length;
    if (type == "IEND") {
      // IEND must end exactly at the end of the file. If the loop runs out before an IEND is
      // found, the file was cut short.
      return at == png.size() ? "" : "data after IEND";
    }
  }
  return "no IEND";
}

// A browser must be able to show the plot: Chromium parses it as an SVG
// document without error and renders it to an image of the declared size.
TEST(RtpsimReportE2e, PlotRendersInABrowser) {
  const std::string chromium = test::findOnPath("chromium");
  // A machine without the browser skips the test instead of failing it.
  if (chromium.empty()) {
    GTEST_SKIP() << "no chromium on PATH";
  }
  test::TempDir dir;
  std::string trace = kHeader;
  // A fixed pattern instead of random numbers, so the plot is the same in each run. Packets 20 and
  // 21, 73 and 74 and so on are lost in pairs, others singly. Delays range from 40 to 189 and
  // cause reordering: packet 1 arrives at 20 + 40 + 119 = 179, packet 2 at 40 + 40 + 88 = 168.
  for (std::uint32_t i = 0; i < 300; ++i) {
    const bool lost = i % 37 == 5 || i % 53 == 20 || i % 53 == 21;
    const std::uint32_t rcv = 20 * i + 40 + (i * 7919) % 150;
    trace += std::to_string(i) + ";" + std::to_string(i) + ";" + std::to_string(20 * i) + ";" +
             (lost ? std::string("-1") : std::to_string(rcv)) + ";33\n";
  }
  test::writeFile(dir / "t.txt", trace);
  test::writeFile(dir / "lost.txt", kLost);
  const test::ProcessResult report =
      test::runProcess({kExe, "--svg", dir / "plot.svg", dir / "t.txt"});
  // An ASSERT, because the browser would have nothing to open if the plot was not written.
  ASSERT_EQ(report.exitStatus, 0) << report.err;
  const test::ProcessResult lostReport =
      test::runProcess({kExe, "--svg", dir / "lost.svg", dir / "lost.txt"});
  ASSERT_EQ(lostReport.exitStatus, 0) << lostReport.err;

  // Runs the browser once with a profile folder of its own, which lives until the process has
  // ended; no state or lock is carried from one call to the next. The timeout command ends a
  // hanging browser after 120 seconds, which then shows as a nonzero status.
  auto browser = [&](const std::vector<std::string>& args) {
    test::TempDir profile;
    std::vector<std::string> argv = {"/usr/bin/timeout",
                                     "120",
                                     chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.path.string()};
    // Chromium refuses to start as root with its sandbox on, as happens in many containers.
    if (::geteuid() == 0) {
      argv.push_back("--no-sandbox");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv, inFolder(dir));
  };
  // The path must be absolute: its leading slash completes the three slashes of a file URL.
  const std::string url = "file://" + (dir / "plot.svg");

  // Both plots parse, and the browser's document holds what was drawn.
  const test::ProcessResult dom = browser({"--dump-dom", url});
  ASSERT_EQ(dom.exitStatus, 0) << dom.err;
  EXPECT_EQ(dom.out.rfind("<svg", 0), 0u) << dom.out.substr(0, 500);
  // On an XML error Chromium still shows a document and can exit with 0, but puts a parsererror
  // element into it. The status alone would therefore not reveal a malformed plot.
  EXPECT_EQ(dom.out.find("parsererror"), std::string::npos) << dom.out.substr(0, 1000);
  // The trace above was made so that each of these parts has something to draw.
  for (const char* part : {"class=\"arrived\"", "class=\"reordered\"", "class=\"lost\"",
                           "class=\"late\"", "class=\"targets\"", ">Summary<"}) {
    EXPECT_NE(dom.out.find(part), std::string::npos) << part;
  }
  const test::ProcessResult lostDom = browser({"--dump-dom", "file://" + (dir / "lost.svg")});
  ASSERT_EQ(lostDom.exitStatus, 0) << lostDom.err;
  EXPECT_EQ(lostDom.out.find("parsererror"), std::string::npos) << lostDom.out.substr(0, 1000);
  // With all packets lost the plot must say so and leave out the series of arrived packets, not
  // draw an empty one.
  EXPECT_NE(lostDom.out.find(">no packet arrived<"), std::string::npos);
  EXPECT_EQ(lostDom.out.find("class=\"arrived\""), std::string::npos);

  // The window gets the size that the plot declares, so the screenshot should be exactly as large
  // as the plot.
  const std::string size = std::to_string(kPlotWidth) + "," + std::to_string(kPlotHeight);
  const test::ProcessResult shot =
      browser({"--window-size=" + size, "--screenshot=" + (dir / "plot.png"), url});
  ASSERT_EQ(shot.exitStatus, 0) << shot.err;
  // Filled by checkPng once it reaches the IHDR chunk; they stay 0, and fail the size checks, if
  // the file breaks off before that.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  EXPECT_EQ(checkPng(test::readFile(dir / "plot.png"), width, height), "");
  EXPECT_EQ(width, static_cast<std::uint32_t>(kPlotWidth));
  EXPECT_EQ(height, static_cast<std::uint32_t>(kPlotHeight));
  // Names a file that receives a copy of the screenshot, since the temporary folder goes away with
  // the test. The checks before it are EXPECTs, so a picture that failed them is kept as well.
  if (const char* keep = std::getenv("RTPSIM_KEEP_PLOT")) {
    test::writeFile(keep, test::readFile(dir / "plot.png"));
  }
}

}  // namespace
}  // namespace rtpsim::report
