// End to end: rtpsim-profile --from-capture on captures in a temporary
// folder. The round trip runs a generated profile through rtpsim and
// rtpsim-export and reads the capture back into the same profile; the
// other cases check listing, the summary, standard input and every refusal
// (exit status, standard error, standard output, the files left).
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/capture/capture_e2e_programs.h"
#include "tests/capture/capture_test_data.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::Bytes;
using test::Frame;

using test::kExportExe;
using test::kProfileExe;
using test::kRtpsimExe;
using test::run;

using test::filesIn;

// One run of the whole chain. A slot is the place of one packet, framesPerPacket frames long. The
// options are kept apart by program call: model goes to the rtpsim-profile that generates,
// exportOptions to rtpsim-export, clockOptions to the rtpsim-profile that reads the capture back.
struct RoundTrip {
  const char* name;
  std::size_t framesPerPacket;
  std::size_t packets;             // slots of the run; the profile has 500 entries
  std::vector<std::string> model;  // rtpsim-profile's options
  std::vector<std::string> exportOptions;
  std::vector<std::string> clockOptions;     // what --from-capture needs to know
  // Half open: silentFrom is silent, silentTo is not. Left at 0 and 0 the range is empty, which
  // the test takes as a run without a pause.
  std::size_t silentFrom = 0, silentTo = 0;  // slots in which every frame is empty
};

// Losses in bursts, reordering jitter and spikes, a stream three times the
// profile's length; with one frame per packet and a pause in the speech,
// with two frames per packet and a static payload type of 8 kHz, and
// with sequence numbers and timestamps that wrap.
const RoundTrip kRoundTrips[] = {
    {"one frame per packet, with a pause",
     1,
     1500,
     {"--delay", "60", "--jitter", "40", "--distribution", "normal", "--loss-rate", "0.1",
      "--burst-length", "3", "--spike-rate", "0.01", "--spike-height", "300"},
     {},
     {"--clock-rate", "1000"},
     700,
     760},
    {"two frames per packet, PCMU clock",
     2,
     1500,
     {"--delay", "100", "--jitter", "60", "--distribution", "paretonormal", "--loss-rate", "0.05",
      "--burst-length", "2", "--spike-rate", "0.02", "--spike-height", "500", "--frames-per-packet",
      "2"},
     {"--payload-type", "0", "--timestamp-scale", "8"},
     {}},
    {"sequence numbers and timestamps wrap",
     1,
     1500,
     {"--delay", "40", "--jitter", "30", "--loss-rate", "0.2", "--burst-length", "4",
      "--spike-rate", "0.01", "--spike-height", "200"},
     {"--seq-start", "65000", "--ts-start", "4294950000", "--ssrc", "3735928559"},
     {"--clock-rate", "1000", "--ssrc", "0xDEADBEEF"}},
};

// Compares slot by slot what rtpsim was told to do with what the capture says happened. The run is
// longer than the profile, so a slot's entry is found with slot % kProfileLength: slot 1200 uses
// entry 200. The fixed seed gives the programs the same input on each run.
TEST(RtpsimProfileCaptureE2e, RoundTripGivesTheProfileBack) {
  constexpr std::size_t kProfileLength = 500;
  // In the wrapping run 65536 - 65000 = 536 packets go out before the sequence numbers start again
  // at 0. The timestamps grow by 20 a packet and have 17296 left below 2^32, so they wrap at slot
  // 865 of 1500. The SSRC is exported as decimal 3735928559 and asked for as 0xDEADBEEF, the same
  // number, so both notations are read.
  for (const RoundTrip& c : kRoundTrips) {
    test::TempDir dir;
    std::vector<std::string> gen{"--count",    std::to_string(kProfileLength), "--seed", "11", "-o",
                                 "profile.txt"};
    gen.insert(gen.end(), c.model.begin(), c.model.end());
    const test::ProcessResult made = run(dir, kProfileExe, gen);
    ASSERT_EQ(made.exitStatus, 0) << c.name << ": " << made.err;
    std::vector<std::int32_t> profile = test::profileEntries(test::readFile(dir / "profile.txt"));
    ASSERT_EQ(profile.size(), kProfileLength) << c.name;

    auto silent = [&c](std::size_t slot) { return slot >= c.silentFrom && slot < c.silentTo; };
    // The run's first and last packets arrive, and so do those around the
    // pause: which side of it a loss fell on, a capture cannot tell.
    for (std::size_t slot : {std::size_t{0}, c.packets - 1, c.silentFrom - 1, c.silentTo}) {
      // Without a pause, silentFrom - 1 wraps to the largest size_t, and the bound drops it before
      // it can become an index. With the pause, slots 699 and 760 are entries 199 and 260. An
      // entry changed here changes in all three passes over the profile. The 77 could be another
      // delay, as long as it is not negative.
      if (slot < c.packets && profile[slot % kProfileLength] < 0) {
        profile[slot % kProfileLength] = 77;
      }
    }
    // The edited entries replace the generated file, because rtpsim has to run on the same profile
    // that the comparison below uses.
    std::string text;
    for (std::int32_t e : profile) {
      text += std::to_string(e) + "\n";
    }
    test::writeFile(dir / "profile.txt", text);

    std::string stream;
    for (std::size_t slot = 0; slot < c.packets; ++slot) {
      // A packet is framesPerPacket frames, so a silent slot needs that many empty ones. With
      // fewer, the later slots would move against the profile.
      for (std::size_t f = 0; f < c.framesPerPacket; ++f) {
        stream += silent(slot) ? test::g192Frame({})
                               : test::g192FrameOfSize(6, static_cast<std::uint32_t>(slot));
      }
    }
    test::writeFile(dir / "in.g192", stream);
    const test::ProcessResult sim = run(
        dir, kRtpsimExe,
        {"profile.txt", "in.g192", "out.rtpg192", "trace.txt", std::to_string(c.framesPerPacket)});
    ASSERT_EQ(sim.exitStatus, 0) << c.name << ": " << sim.err;
    std::vector<std::string> exportArgs = c.exportOptions;
    exportArgs.insert(exportArgs.end(), {"out.rtpg192", "capture.pcap"});
    const test::ProcessResult exported = run(dir, kExportExe, exportArgs);
    ASSERT_EQ(exported.exitStatus, 0) << c.name << ": " << exported.err;

    // The smallest delay of the run: over the slots that sent and arrived.
    std::int32_t smallest = INT32_MAX;
    // A capture shows delays only relative to one another, so the real smallest one has to be
    // handed back as --base-delay. Silent slots are left out of both figures: their entries met no
    // packet, so they can neither be the smallest delay seen nor count as a loss.
    std::size_t lost = 0;
    for (std::size_t slot = 0; slot < c.packets; ++slot) {
      const std::int32_t e = profile[slot % kProfileLength];
      if (!silent(slot)) {
        lost += e < 0 ? 1 : 0;
        smallest = e >= 0 ? std::min(smallest, e) : smallest;
      }
    }
    std::vector<std::string> back{"--from-capture",         "capture.pcap", "--base-delay",
                                  std::to_string(smallest), "-o",           "back.txt"};
    back.insert(back.end(), c.clockOptions.begin(), c.clockOptions.end());
    const test::ProcessResult read = run(dir, kProfileExe, back);
    ASSERT_EQ(read.exitStatus, 0) << c.name << ": " << read.err;
    EXPECT_EQ(read.out, "") << c.name;

    const std::vector<std::int32_t> entries =
        test::profileEntries(test::readFile(dir / "back.txt"));
    // Has to stop the test on failure, since the loop below indexes entries by slot. The length
    // can match because the first and last packets were made to arrive; a loss at either end would
    // shorten the span that the capture covers.
    ASSERT_EQ(entries.size(), c.packets) << c.name;
    std::size_t mismatches = 0;
    for (std::size_t slot = 0; slot < c.packets; ++slot) {
      // A slot without a packet takes the delay of the packet before it.
      const std::int32_t expected = silent(slot) ? profile[(c.silentFrom - 1) % kProfileLength]
                                                 : profile[slot % kProfileLength];
      // The increment stands behind the comparison, so each mismatch is counted but no more than
      // five are printed. The total is checked after the loop.
      if (entries[slot] != expected && mismatches++ < 5) {
        ADD_FAILURE() << c.name << ": slot " << slot << " is " << entries[slot] << ", expected "
                      << expected;
      }
    }
    EXPECT_EQ(mismatches, 0u) << c.name;

    // With the pause, 1500 - 60 = 1440 packets were sent. The expected packets line stops before
    // the reordered count, which the jitter decides, and the entries line stops before the clock
    // rate, which differs between the runs. The leading line breaks tie both to the start of a
    // line.
    const std::size_t sent = c.packets - (c.silentTo - c.silentFrom);
    const std::string packetsLine = "packets:  " + std::to_string(sent - lost) + " received, " +
                                    std::to_string(lost) + " lost, 0 duplicated, ";
    EXPECT_NE(read.err.find("\n" + packetsLine), std::string::npos) << c.name << ":\n" << read.err;
    const std::string entriesLine = "\nentries:  " + std::to_string(c.packets) + ", of which " +
                                    std::to_string(c.silentTo - c.silentFrom) +
                                    " for silent slots (packet duration " +
                                    std::to_string(20 * c.framesPerPacket) + " ms, clock ";
    EXPECT_NE(read.err.find(entriesLine), std::string::npos) << c.name << ":\n" << read.err;
    // The exact set also catches a temporary file that one of the programs left behind.
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"profile.txt", "in.g192", "out.rtpg192",
                                                   "trace.txt", "capture.pcap", "back.txt"}))
        << c.name;
  }
}

// Losses in discontinuous transmission, through rtpsim and rtpsim-export:
// speech in frames 0-9 and 34-39, silence descriptors in 10, 18 and 26,
// nothing in the others. Without the stream the capture cannot tell where
// in a silence a loss fell, so the loss is placed by the marker bit (the
// export marks the packet after a lost onset too, so the onset lands in the
// middle of its gap); with --stream every packet lands in its own slot.
TEST(RtpsimProfileCaptureE2e, LossesInSilenceLandInTheirSlots) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lost;      // slots the profile loses
    std::vector<std::size_t> inferred;  // where the capture alone puts them
    // The number the summary reports when the capture is read without --stream. The lost speech
    // frame 5 lies between the packets of slots 4 and 6 with no silence beside it, so it counts 0.
    std::size_t placed;                 // of them, next to silence
    std::vector<std::string> exportOptions;
  };
  // The inferred slots divide the gap between the packets that arrived. A lost 18 lies halfway
  // between 10 and 26. A lost 34 leaves the gap from 26 to 35, whose middle, 30.5, becomes 31.
  // With 18 and 26 both lost the gap runs from 10 to 34, and 16 and 28 are a quarter and three
  // quarters of the way through it.
  const Case cases[] = {
      {"a lost SID", {18}, {18}, 1, {}},
      {"a lost onset", {34}, {31}, 1, {}},
      {"two losses in one gap", {18, 26}, {16, 28}, 2, {}},
      {"a gap across the sequence-number wrap", {18}, {18}, 1, {"--seq-start", "65525"}},
      {"a lost speech frame", {5}, {5}, 0, {}},
  };
  constexpr std::size_t kSlots = 40;
  const auto sends = [](std::size_t slot) {
    return slot < 10 || slot >= 34 || slot == 10 || slot == 18 || slot == 26;
  };
  // The sent stream is the same for all cases; they differ in the profile and in the export
  // options.
  std::string stream;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    stream += sends(slot) ? test::g192FrameOfSize(slot < 10 || slot >= 34 ? 6 : 2,
                                                  static_cast<std::uint32_t>(slot))
                          : test::g192Frame({});
  }
  for (const Case& c : cases) {
    test::TempDir dir;
    std::vector<std::int32_t> profile(kSlots);
    std::string text;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      const bool lost = std::find(c.lost.begin(), c.lost.end(), slot) != c.lost.end();
      // slot * 7 % 11 gives 0 to 10, so the delays run from 50 to 60 and neighbours differ, which
      // makes a delay in the wrong slot show. Just the multiples of 11 give 50, and of those slot
      // 0 alone sends. No case loses slot 0, so --base-delay 50 below restores the delays as
      // written here.
      profile[slot] = lost ? -1 : 50 + static_cast<std::int32_t>(slot * 7 % 11);
      text += std::to_string(profile[slot]) + "\n";
    }
    test::writeFile(dir / "profile.txt", text);
    test::writeFile(dir / "in.g192", stream);
    ASSERT_EQ(run(dir, kRtpsimExe, {"profile.txt", "in.g192", "out.rtpg192", "trace.txt", "1"})
                  .exitStatus,
              0)
        << c.name;
    // With --seq-start 65525 the packets of slots 0 to 10 use the numbers up to 65535, since empty
    // slots take none. The lost packet of slot 18 is then the one numbered 0, exactly at the wrap.
    std::vector<std::string> exportArgs = c.exportOptions;
    exportArgs.insert(exportArgs.end(), {"out.rtpg192", "capture.pcap"});
    ASSERT_EQ(run(dir, kExportExe, exportArgs).exitStatus, 0) << c.name;

    // Both rounds read the same capture, so a difference between them comes from --stream alone.
    for (const bool withStream : {false, true}) {
      const std::vector<std::size_t>& lossAt = withStream ? c.lost : c.inferred;
      std::vector<std::int32_t> expected;
      // A safe start, because slot 0 sends and arrives in each case; keep it so when adding one.
      std::int32_t before = profile[0];
      for (std::size_t slot = 0; slot < kSlots; ++slot) {
        const bool lost = std::find(lossAt.begin(), lossAt.end(), slot) != lossAt.end();
        // A slot shows a delay of its own only if its packet arrived; otherwise the last one is
        // carried on. For the lost onset without the stream, slot 31 is -1, while slots 32 and 33
        // and the lost slot 34 itself repeat the 56 ms of slot 26.
        if (sends(slot) && profile[slot] >= 0) {
          before = profile[slot];
        }
        expected.push_back(lost ? -1 : before);
      }
      std::vector<std::string> args{"--from-capture", "capture.pcap", "--clock-rate",
                                    "1000",           "--base-delay", "50"};
      if (withStream) {
        args.insert(args.end(), {"--stream", "in.g192", "--frames-per-packet", "1"});
      }
      const test::ProcessResult r = run(dir, kProfileExe, args);
      const std::string what = std::string(c.name) + (withStream ? ", with --stream" : "");
      ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.err;
      EXPECT_EQ(test::profileEntries(r.out), expected) << what;
      const std::string placed = "\nlosses placed in silence: " + std::to_string(c.placed) + "\n";
      // With the stream nothing has to be placed by guesswork, and the summary then leaves this
      // line out instead of reporting 0.
      EXPECT_EQ(r.err.find(placed) != std::string::npos, !withStream) << what << ":\n" << r.err;
    }
  }
}

// The stream list agrees with Wireshark's RTP stream statistics on a
// capture of a simulated call across a sequence-number wrap: addresses,
// ports, SSRC, packets, and the first and last capture times.
TEST(RtpsimProfileCaptureE2e, StreamListAgreesWithTshark) {
  // tshark serves as an independent reference. Without it there is nothing to compare with, so the
  // test is skipped rather than failed.
  const std::string tshark = test::findOnPath("tshark");
  if (tshark.empty()) {
    GTEST_SKIP() << "tshark is not on PATH (Debian: tshark)";
  }
  test::TempDir dir;
  ASSERT_EQ(run(dir, kProfileExe,
                {"--count", "300", "--seed", "5", "--delay", "50", "--jitter", "30", "--loss-rate",
                 "0.1", "--burst-length", "2", "-o", "profile.txt"})
                .exitStatus,
            0);
  std::string stream;
  // 900 packets make three passes over the 300 entries of the profile.
  for (std::uint32_t i = 0; i < 900; ++i) {
    stream += test::g192FrameOfSize(6, i);
  }
  test::writeFile(dir / "in.g192", stream);
  ASSERT_EQ(
      run(dir, kRtpsimExe, {"profile.txt", "in.g192", "out.rtpg192", "trace.txt", "1"}).exitStatus,
      0);
  // 65536 - 65300 = 236, so the sequence numbers wrap in the first third of the run. 305419896 is
  // 0x12345678, the form in which both lists print it.
  ASSERT_EQ(run(dir, kExportExe,
                {"--seq-start", "65300", "--ssrc", "305419896", "--src", "10.0.0.1:40000", "--dst",
                 "10.0.0.2:5006", "out.rtpg192", "call.pcap"})
                .exitStatus,
            0);
  const test::ProcessResult listed =
      run(dir, kProfileExe, {"--from-capture", "call.pcap", "--list-streams"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  // Skips the heading line, then splits the one data line at its blanks. This works as long as no
  // column is empty or holds a blank.
  std::istringstream ours(listed.out.substr(listed.out.find('\n') + 1));
  std::string source, destination, ssrc, payload, packets, lost, first, last;
  ours >> source >> destination >> ssrc >> payload >> packets >> lost >> first >> last;

  // The capture holds no call signalling that would announce the RTP stream, so -d tells tshark to
  // decode port 5006 as RTP. -q leaves out the packet-by-packet output and keeps the table.
  const test::ProcessResult theirs = test::runProcess(
      {tshark, "-r", dir / "call.pcap", "-d", "udp.port==5006,rtp", "-q", "-z", "rtp,streams"});
  ASSERT_EQ(theirs.exitStatus, 0) << theirs.err;
  // The one data line: start, end, source address and port, destination
  // address and port, SSRC, payload name, packets, lost, ...
  std::istringstream lines(theirs.out);
  std::string line;
  std::vector<std::string> row;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) {
      fields.push_back(w);
    }
    // Headings and rulers also split into words, so the source address picks the data line. The
    // size test comes first and covers the indexes used here and below.
    if (fields.size() > 9 && fields[2] == "10.0.0.1") {
      row = fields;
    }
  }
  ASSERT_FALSE(row.empty()) << theirs.out;
  EXPECT_EQ(source, row[2] + ":" + row[3]);
  EXPECT_EQ(destination, row[4] + ":" + row[5]);
  EXPECT_EQ(ssrc, "0x12345678");
  EXPECT_EQ(row[6], "0x12345678");
  EXPECT_EQ(packets, row[8]);
  EXPECT_EQ(first, row[0]);
  EXPECT_EQ(last, row[1]);
  // Wireshark counts the losses up to the sequence number of the last packet
  // captured, which here comes before the highest; the list counts up to the
  // highest, the losses of the run itself.
  std::size_t lostInTrace = 0;
  // The trace marks a lost packet with a field of -1. Its count can equal the list's only if the
  // first and last packets of the run arrived, because a loss at either end leaves no gap in the
  // captured sequence numbers.
  std::istringstream trace(test::readFile(dir / "trace.txt"));
  for (std::string entry; std::getline(trace, entry);) {
    lostInTrace += entry.size() > 3 && entry.find(";-1;") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(lost, std::to_string(lostInTrace));
  // Pins the count for this seed, so the comparison above cannot pass on a run without losses.
  // Changing the seed, the model options or the number of frames means working it out anew.
  EXPECT_EQ(lostInTrace, 87u);
}

// In nanoseconds, like the times of the frames built on it. LL makes the product 64 bits wide,
// where it fits. The expected lists give times from the start of the capture, so this value does
// not appear in them.
constexpr std::int64_t kT0 = 1766400000LL * 1000000000;

// Wraps an RTP packet in UDP, IPv4 and Ethernet. The headers take 14 + 20 + 8 + 12 = 54 bytes, and
// the default payload brings the frame to the 58 that the truncated case further down expects.
Bytes frameOf(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, std::uint8_t pt,
              std::uint16_t dstPort = 5006) {
  return test::ethernet(test::ipv4(test::udp(5004, dstPort, test::rtpPacket(seq, ts, ssrc, pt))));
}

// Two streams of PCMU: the longer one (SSRC 0x0A) has a loss, a duplicate
// and a late packet; a DNS datagram and a fragment are skipped.
Bytes twoStreams() {
  // Frames stand in order of capture, not of sequence: number 5 comes at 100 ms, before 3 at 103
  // ms, and 4 does not come at all. The datagram to port 53 is all zeros, so its version bits are
  // not those of RTP. Protocol 17 with 0x2000 is a UDP packet with the more-fragments flag set.
  return test::pcapFile(
      DLT_EN10MB, {{kT0 + 40000000, frameOf(1, 0, 0x0A, 0)},
                   {kT0 + 45000000, frameOf(500, 1000, 0x0B, 8, 6000)},
                   {kT0 + 61000000, frameOf(2, 160, 0x0A, 0)},
                   {kT0 + 62000000, test::ethernet(test::ipv4(test::udp(40000, 53, Bytes(20, 0))))},
                   {kT0 + 65000000, frameOf(501, 1160, 0x0B, 8, 6000)},
                   {kT0 + 100000000, frameOf(5, 640, 0x0A, 0)},
                   {kT0 + 103000000, frameOf(3, 320, 0x0A, 0)},
                   {kT0 + 104000000, frameOf(3, 320, 0x0A, 0)},
                   {kT0 + 105000000, test::ethernet(test::ipv4(Bytes(30, 0), 17, 0x2000))},
                   {kT0 + 121000000, frameOf(6, 800, 0x0A, 0)}});
}

// Times count from the first frame, at 40 ms, so the last packet of SSRC 0x0A is at 121 - 40 = 81
// ms. Its 6 packets include both copies of number 3, and the one lost is number 4. The columns are
// as wide as their widest text, so a longer address would move the rest.
const std::string kList =
    "source          destination     SSRC        payload  packets  lost  first     last\n"
    "192.0.2.1:5004  192.0.2.2:5006  0x0000000A  0        6        1     0.000000  0.081000\n"
    "192.0.2.1:5004  192.0.2.2:6000  0x0000000B  8        2        0     0.005000  0.025000\n";

TEST(RtpsimProfileCaptureE2e, ListsTheStreams) {
  test::TempDir dir;
  const Bytes capture = twoStreams();
  test::writeFile(dir / "two.pcap", std::string(capture.begin(), capture.end()));
  const test::ProcessResult listed =
      run(dir, kProfileExe, {"--from-capture", "two.pcap", "--list-streams"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, kList);

  // The same request with the options in another order and the capture joined by an equals sign.
  // The list must be the same text, with nothing left on standard output.
  const test::ProcessResult toFile =
      run(dir, kProfileExe, {"--list-streams", "-o", "list.txt", "--from-capture=two.pcap"});
  EXPECT_EQ(toFile.exitStatus, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(test::readFile(dir / "list.txt"), kList);
}

// 8 kHz: sending times 0, 20, 40, (60 lost), 80, 100 ms; capture less
// sending 40, 41, 63, 20, 21 ms; the duplicate of 3 is dropped.
TEST(RtpsimProfileCaptureE2e, ProfileAndSummaryOfTheChosenStream) {
  test::TempDir dir;
  const Bytes capture = twoStreams();
  test::writeFile(dir / "two.pcap", std::string(capture.begin(), capture.end()));
  // The drift equals the slope from packet 1, 40 ms at sending time 0, to packet 5, 20 ms at 80:
  // -20 / 80 is -250000 ppm. The literal is split after \xB1 because a hex escape takes in all hex
  // digits that follow, so the 3 of 300000 would become part of it.
  const std::string expectedErr =
      "stream:   192.0.2.1:5004 -> 192.0.2.2:5006, SSRC 0x0000000A, payload type 0 (the most "
      "packets of 2 streams)\n"
      "capture:  10 frames; skipped 1 fragments, 1 of other protocols, 0 damaged, 0 cut short by "
      "the snapshot length\n"
      "packets:  6 received, 1 lost, 1 duplicated, 1 reordered (sequence numbers 1 to 6)\n"
      "entries:  6, of which 0 for silent slots (packet duration 20 ms, clock 8000 Hz)\n"
      "losses placed in silence: 0\n"
      "drift:    -250000.00 ppm (\xC2\xB1"
      "300000.00)\n"
      "delay:    5 to 48 ms\n";
  const test::ProcessResult chosen =
      run(dir, kProfileExe, {"--from-capture", "two.pcap", "--base-delay", "5"});
  EXPECT_EQ(chosen.exitStatus, 0) << chosen.err;
  // The smallest difference, 20 ms, becomes the base delay of 5, so the others drop by 15 as well:
  // 40 gives 25 and 63 gives 48. The entries stand in order of sequence, with -1 for number 4. The
  // drift is reported but stays in the delays, as --remove-drift is not given.
  EXPECT_EQ(chosen.out, "25\n26\n48\n-1\n5\n6\n");
  EXPECT_EQ(chosen.err, expectedErr);

  // By port or SSRC, the stream is not said to be the largest; through a
  // pipe on standard input the same.
  const test::ProcessResult byPort =
      run(dir, kProfileExe, {"--from-capture", "two.pcap", "--port", "6000"});
  EXPECT_EQ(byPort.exitStatus, 0) << byPort.err;
  // The two packets were sent 160 / 8000 s = 20 ms apart and captured 20 ms apart, so their delays
  // are equal. Without --base-delay the smallest becomes 0.
  EXPECT_EQ(byPort.out, "0\n0\n");
  EXPECT_EQ(byPort.err.substr(0, byPort.err.find('\n') + 1),
            "stream:   192.0.2.1:5004 -> 192.0.2.2:6000, SSRC 0x0000000B, payload type 8\n");
  // 11 is SSRC 0x0000000B in decimal, the same stream that port 6000 picks.
  const test::ProcessResult bySsrc =
      run(dir, kProfileExe, {"--from-capture", "two.pcap", "--ssrc", "11"});
  EXPECT_EQ(bySsrc.out, "0\n0\n");
  // After -c and its script, sh takes the next argument as $0 and the one after as $1, so the
  // paths need no quoting of their own. A pipeline ends with the status of its last command, so
  // exitStatus is that of rtpsim-profile.
  const test::ProcessResult piped =
      test::runProcess({"/bin/sh", "-c", "cat \"$1\" | \"$0\" --from-capture - --base-delay 5",
                        kProfileExe, dir / "two.pcap"});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.out, chosen.out);
  EXPECT_EQ(piped.err, expectedErr);
}

// What real captures hold besides one clean stream, each read as a list
// and as a profile: interfaces of two link types merged into one pcapng,
// duplicated datagrams, RTCP on the RTP port, and a snapshot length that
// cuts inside the RTP header. PCMU, 20 ms a packet.
TEST(RtpsimProfileCaptureE2e, CaptureReaderCases) {
  const std::string mergecap = test::findOnPath("mergecap");
  // Packet seq is stamped seq * 160, 20 ms apart at 8 kHz. Captured every 20 ms the packets have
  // equal delays, and a time that is 1 ms off that grid shows as an entry of 1.
  const auto pcmu = [](std::uint16_t seq, std::int64_t ms, std::uint16_t dstPort = 5006) {
    return Frame{kT0 + ms * 1000000, frameOf(seq, std::uint32_t{seq} * 160u, 0x0A, 0, dstPort)};
  };
  // The length field 6 counts 32-bit words less one, so the report is 7 * 4 = 28 bytes. It uses
  // the ports of the pcmu stream, so just its type byte can keep it out of that stream.
  const auto rtcp = [](std::uint8_t type, std::int64_t ms) {
    Bytes report{0x80, type, 0, 6};
    report.resize(28, 0);
    return Frame{kT0 + ms * 1000000, test::ethernet(test::ipv4(test::udp(5004, 5006, report)))};
  };
  // Other ports and another SSRC than pcmu, so that after merging the two stay separate streams.
  const auto cooked = [](std::uint16_t seq, std::int64_t ms) {
    return Frame{kT0 + ms * 1000000,
                 test::linuxCooked(test::ipv4(test::udp(
                     7004, 7006, test::rtpPacket(seq, std::uint32_t{seq} * 160u, 0x0C, 0))))};
  };
  std::vector<Frame> cut;
  for (std::uint16_t seq = 1; seq <= 3; ++seq) {
    Frame f = pcmu(seq, 20 * seq);
    // The full length has to be noted before the bytes are cut; the difference between the two is
    // what marks a frame as cut short by the snapshot length.
    f.wireLength = static_cast<std::uint32_t>(f.bytes.size());
    f.bytes.resize(14 + 20 + 8 + 6);  // six bytes of the RTP header
    cut.push_back(f);
  }
  struct Case {
    const char* name;
    std::vector<std::vector<Frame>> captures;  // more than one: merged by mergecap into a pcapng
    // One link type for each capture, at the same index.
    std::vector<int> linkTypes;
    std::string list;
    std::string profile;  // of the stream with the most packets; empty: refused
    std::string err;      // the summary's capture and packets lines, or the message
  };
  const std::string header =
      "source          destination     SSRC        payload  packets  lost  first     last\n";
  // In the merged case the packets 1, 2 and 4 were sent at 0, 20 and 60 ms and captured at 40, 60
  // and 101, which gives 0, 0, -1 for number 3, and 1. Among the duplicates the first copy of
  // number 2 sets the delay; the copies at 61 and 95 ms count as duplicated, and the last one,
  // though it follows number 3, not as reordered. RTCP counts as another protocol.
  const Case cases[] = {
      {"an Ethernet and a Linux cooked capture merged",
       {{pcmu(1, 40), pcmu(2, 60), pcmu(4, 101)}, {cooked(1, 45), cooked(2, 65)}},
       {DLT_EN10MB, DLT_LINUX_SLL},
       header + "192.0.2.1:5004  192.0.2.2:5006  0x0000000A  0        3        1     0.000000  "
                "0.061000\n"
                "192.0.2.1:7004  192.0.2.2:7006  0x0000000C  0        2        0     0.005000  "
                "0.025000\n",
       "0\n0\n-1\n1\n",
       "capture:  5 frames; skipped 0 fragments, 0 of other protocols, 0 damaged, 0 cut short by "
       "the snapshot length\n"
       "packets:  3 received, 1 lost, 0 duplicated, 0 reordered (sequence numbers 1 to 4)\n"},
      {"duplicated datagrams",
       {{pcmu(1, 40), pcmu(2, 60), pcmu(2, 61), pcmu(3, 80), pcmu(2, 95)}},
       {DLT_EN10MB},
       header + "192.0.2.1:5004  192.0.2.2:5006  0x0000000A  0        5        0     0.000000  "
                "0.055000\n",
       "0\n0\n0\n",
       "capture:  5 frames; skipped 0 fragments, 0 of other protocols, 0 damaged, 0 cut short by "
       "the snapshot length\n"
       "packets:  5 received, 0 lost, 2 duplicated, 0 reordered (sequence numbers 1 to 3)\n"},
      {"RTCP on the RTP port",
       {{pcmu(1, 40), rtcp(200, 50), pcmu(2, 60), rtcp(201, 70), pcmu(3, 81)}},
       {DLT_EN10MB},
       header + "192.0.2.1:5004  192.0.2.2:5006  0x0000000A  0        3        0     0.000000  "
                "0.041000\n",
       "0\n0\n1\n",
       "capture:  5 frames; skipped 0 fragments, 2 of other protocols, 0 damaged, 0 cut short by "
       "the snapshot length\n"
       "packets:  3 received, 0 lost, 0 duplicated, 0 reordered (sequence numbers 1 to 3)\n"},
      {"a snapshot length inside the RTP header",
       {cut},
       {DLT_EN10MB},
       "source  destination  SSRC  payload  packets  lost  first  last\n"
       "3 frames cut short by the capture's snapshot length\n",
       "",
       "rtpsim-profile: cannot make a profile from capture: in.cap: no RTP stream; 3 frames cut "
       "short by the capture's snapshot length\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.captures.size() == 1) {
      const Bytes bytes = test::pcapFile(c.linkTypes[0], c.captures[0]);
      test::writeFile(dir / "in.cap", std::string(bytes.begin(), bytes.end()));
    } else {
      // Passes over this case alone. GTEST_SKIP would leave the test and drop the cases that need
      // no mergecap.
      if (mergecap.empty()) {
        std::cout << c.name << ": skipped, mergecap is not on PATH (Debian: wireshark-common)\n";
        continue;
      }
      // The file names are added in the loop, since mergecap expects its inputs after the options.
      std::vector<std::string> merge{mergecap, "-F", "pcapng", "-w", dir / "in.cap"};
      for (std::size_t k = 0; k < c.captures.size(); ++k) {
        const Bytes bytes = test::pcapFile(c.linkTypes[k], c.captures[k]);
        const std::string part = dir / ("part" + std::to_string(k) + ".pcap");
        test::writeFile(part, std::string(bytes.begin(), bytes.end()));
        merge.push_back(part);
      }
      const test::ProcessResult merged = test::runProcess(merge);
      ASSERT_EQ(merged.exitStatus, 0) << c.name << ": " << merged.err;
    }
    const test::ProcessResult listed =
        run(dir, kProfileExe, {"--from-capture", "in.cap", "--list-streams"});
    EXPECT_EQ(listed.exitStatus, 0) << c.name << ": " << listed.err;
    EXPECT_EQ(listed.out, c.list) << c.name;
    const test::ProcessResult made = run(dir, kProfileExe, {"--from-capture", "in.cap"});
    // An empty profile in the table stands for a refusal. The listing above must succeed even
    // then, with a note on the cut frames in place of rows.
    EXPECT_EQ(made.exitStatus, c.profile.empty() ? 1 : 0) << c.name << ": " << made.err;
    EXPECT_EQ(made.out, c.profile) << c.name;
    if (c.profile.empty()) {
      // A refusal prints its message and nothing else, so it is compared whole. A summary also has
      // stream, entries, drift and delay lines that the table leaves out, so there the expected
      // lines are searched for.
      EXPECT_EQ(made.err, c.err) << c.name;
    } else {
      EXPECT_NE(made.err.find("\n" + c.err), std::string::npos) << c.name << ":\n" << made.err;
    }
  }
}

// Runs each refusal twice, with an output file that does not exist yet and with one that does.
// Neither may be touched: no new.txt appears and old.txt keeps its text.
TEST(RtpsimProfileCaptureE2e, RefusalsLeaveNoProfile) {
  const Bytes good = twoStreams();
  // The second byte belongs to the magic number at the start of the file, without which libpcap
  // does not know the format.
  Bytes badMagic = good;
  badMagic[1] = 0;
  const Bytes dnsOnly = test::pcapFile(
      DLT_EN10MB, {{kT0, test::ethernet(test::ipv4(test::udp(40000, 53, Bytes(20, 0))))}});
  // Payload type 96 is in the dynamic range, for which RTP sets no clock rate, so timestamps
  // cannot be turned into time without --clock-rate.
  const Bytes dynamic =
      test::pcapFile(DLT_EN10MB, {{kT0, frameOf(1, 0, 1, 96)}, {kT0, frameOf(2, 960, 1, 96)}});
  struct Case {
    const char* name;
    Bytes capture;  // written as "in.pcap"
    std::vector<std::string> args;
    std::string err;
  };
  // The truncated capture loses 5 of the 58 bytes of its last frame, hence the 53 in the message.
  // The nine frames before it are whole, and still no profile is made from them.
  const Case cases[] = {
      {"missing capture",
       good,
       {"--from-capture", "missing.pcap"},
       "rtpsim-profile: cannot open capture: missing.pcap: No such file or directory\n"},
      {"a folder",
       good,
       {"--from-capture", "."},
       "rtpsim-profile: cannot open capture: .: Is a directory\n"},
      {"damaged",
       badMagic,
       {"--from-capture", "in.pcap"},
       "rtpsim-profile: cannot read capture: in.pcap: unknown file format\n"},
      {"truncated",
       Bytes(good.begin(), good.end() - 5),
       {"--from-capture", "in.pcap"},
       "rtpsim-profile: cannot read capture: in.pcap: truncated dump file; tried to read 58 "
       "captured bytes, only got 53\n"},
      {"no RTP",
       dnsOnly,
       {"--from-capture", "in.pcap"},
       "rtpsim-profile: cannot make a profile from capture: in.pcap: no RTP stream\n"},
      {"unknown SSRC",
       good,
       {"--from-capture", "in.pcap", "--ssrc", "0xabcdef"},
       "rtpsim-profile: cannot make a profile from capture: in.pcap: no RTP stream with SSRC "
       "0x00ABCDEF\n"},
      {"unknown port",
       good,
       {"--from-capture", "in.pcap", "--port", "7"},
       "rtpsim-profile: cannot make a profile from capture: in.pcap: no RTP stream with port 7\n"},
      {"dynamic payload type",
       dynamic,
       {"--from-capture", "in.pcap"},
       "rtpsim-profile: cannot make a profile from capture: in.pcap: payload type 96 has no "
       "standard clock rate; give it with --clock-rate\n"},
      {"profile over the capture",
       good,
       {"--from-capture", "in.pcap", "-o", "in.pcap"},
       "rtpsim-profile: cannot write profile: in.pcap: it is the capture in.pcap\n"},
  };
  for (const Case& c : cases) {
    for (const char* target : {"new.txt", "old.txt"}) {
      test::TempDir dir;
      test::writeFile(dir / "in.pcap", std::string(c.capture.begin(), c.capture.end()));
      test::writeFile(dir / "old.txt", "keep\n");
      std::vector<std::string> args = c.args;
      // The case that writes over its own capture brings its own -o, so it runs the same way for
      // both targets.
      if (std::find(args.begin(), args.end(), "-o") == args.end()) {
        args.insert(args.end(), {"-o", target});
      }
      const test::ProcessResult r = run(dir, kProfileExe, args);
      EXPECT_EQ(r.exitStatus, 1) << c.name << " -o " << target;
      EXPECT_EQ(r.err, c.err) << c.name << " -o " << target;
      EXPECT_EQ(r.out, "") << c.name << " -o " << target;
      EXPECT_EQ(filesIn(dir), (std::set<std::string>{"in.pcap", "old.txt"})) << c.name;
      EXPECT_EQ(test::readFile(dir / "old.txt"), "keep\n") << c.name;
      // Matters most where the output names the capture itself: the refusal has to come before the
      // file is opened for writing, which would empty it.
      EXPECT_EQ(test::readFile(dir / "in.pcap"), std::string(c.capture.begin(), c.capture.end()))
          << c.name;
    }
  }
}

// The sent stream of --stream: refused where it cannot be read, or where it
// sent fewer packets than the capture holds; --frames-per-packet goes with
// it alone.
TEST(RtpsimProfileCaptureE2e, SentStreamRefusals) {
  // The runs below choose SSRC 10, the stream 0x0A with five different sequence numbers, so a sent
  // stream of two packets is too short for it.
  const Bytes capture = twoStreams();
  struct Case {
    const char* name;
    std::string stream;  // written as "in.g192"
    std::vector<std::string> args;
    std::string err;
  };
  const std::string two = test::g192FrameOfSize(4) + test::g192FrameOfSize(4);
  // A good G.192 frame starts with the word 0x6B21, low byte first; the bytes 21 6C give 0x6C21
  // instead. The stream that is cut short has a whole first frame and lacks the last byte of the
  // second, so the reader must go on to the end to notice.
  const Case cases[] = {
      {"missing",
       two,
       {"--stream", "missing.g192"},
       "rtpsim-profile: cannot open stream: missing.g192: No such file or directory\n"},
      {"no G.192",
       "\x21\x6C\x02\x00",
       {"--stream", "in.g192"},
       "rtpsim-profile: cannot read stream: in.g192: Invalid input bitstream: wrong G192 sync "
       "word\n"},
      {"cut short",
       two.substr(0, two.size() - 1),
       {"--stream", "in.g192"},
       "rtpsim-profile: cannot read stream: in.g192: Premature end of input file: cannot read "
       "frame\n"},
      {"fewer packets",
       two,
       {"--stream", "in.g192", "--frames-per-packet", "1"},
       "rtpsim-profile: cannot make a profile from capture: in.pcap: the sent stream has 2 "
       "packets, fewer than the capture holds\n"},
      {"frames per packet alone",
       two,
       {"--frames-per-packet", "2"},
       "rtpsim-profile: --frames-per-packet does not go with --from-capture (see --help)\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "in.pcap", std::string(capture.begin(), capture.end()));
    test::writeFile(dir / "in.g192", c.stream);
    std::vector<std::string> args{"--from-capture", "in.pcap", "--ssrc", "10", "-o", "p.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = run(dir, kProfileExe, args);
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Both inputs are still there and p.txt was not begun, although -o named it.
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"in.pcap", "in.g192"})) << c.name;
  }
}

// The options of one mode are refused in the other.
TEST(RtpsimProfileCaptureE2e, OptionsBelongToTheirMode) {
  // No label of its own: the messages use args[2], so an entry needs at least three arguments.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--count", "5", "--ssrc", "1"},
       "rtpsim-profile: --ssrc needs --from-capture (see --help)\n"},
      {{"--count", "5", "--list-streams"},
       "rtpsim-profile: --list-streams needs --from-capture (see --help)\n"},
      {{"--count", "5", "--remove-drift"},
       "rtpsim-profile: --remove-drift needs --from-capture (see --help)\n"},
      {{"--from-capture", "x.pcap", "--count", "5"},
       "rtpsim-profile: --count does not go with --from-capture (see --help)\n"},
      {{"--from-capture", "x.pcap", "--jitter", "5"},
       "rtpsim-profile: --jitter does not go with --from-capture (see --help)\n"},
      {{"--from-capture", "x.pcap", "--list-streams", "--port", "5"},
       "rtpsim-profile: --port does not go with --list-streams (see --help)\n"},
      {{"--from-capture", "x.pcap", "--ssrc", "0x"},
       "rtpsim-profile: invalid value for --ssrc: '0x': expected a whole number from 0 to "
       "4294967295, or 0x and one to eight hex digits (see --help)\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The folder is empty, so x.pcap does not exist. An answer about the options rather than the
    // missing file shows that they are checked before the capture is opened.
    const test::ProcessResult r = run(dir, kProfileExe, c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    EXPECT_TRUE(filesIn(dir).empty()) << c.args[2];
  }
}

}  // namespace
}  // namespace rtpsim
