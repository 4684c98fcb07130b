// The whole simulation over in-memory inputs: every stage from the two
// readers to the packet records, with the trace written to a memory stream.
//
// Input layout: byte 0 selects nFramesPerPacket (bit 0: 1 or 2) and how
// often the stream is repeated (bits 1 to 3: 2^k times, up to 1 MiB, so that
// sequence numbers can wrap); bytes 1 to 4 are the offset (little-endian,
// signed), byte 5 is the length of the profile text that follows; the rest
// is the G.192 stream.
//
// Checked on every run that both inputs accept: one trace line per
// non-empty frame, in input order, with the sequence number, timestamp,
// arrival time and size the packetization and the profile give it; one
// record per arrived line; the packet file in non-decreasing rcvTime with
// ties in sending order; and every arriving frame's bytes unchanged. The
// same inputs then go the way of a regular file, read twice with the frames
// in flight in the arrival-order stage, which must give the same trace and
// packet file byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/small_reads.h"
#include "input/delay_profile.h"
#include "input/g192_bitstream.h"
#include "netsim/channel_model.h"
#include "netsim/pipeline.h"
#include "netsim/receive_order.h"
#include "output/rtp_g192_writer.h"
#include "output/trace_writer.h"

namespace {

constexpr std::size_t kPrefix = 6;
constexpr std::size_t kMaxStream = std::size_t{1} << 20;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

struct TraceLine {
  std::uint32_t frameId = 0;
  std::uint32_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  bool lost = false;
  std::uint32_t rcvTime = 0;
  std::uint32_t size = 0;
};

std::uint32_t readDecimal(std::string_view& s) {
  require(!s.empty() && s[0] >= '0' && s[0] <= '9');
  std::uint64_t v = 0;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(s[0] - '0');
    require(v <= 0xFFFFFFFFu);
    s.remove_prefix(1);
  }
  return static_cast<std::uint32_t>(v);
}

void expectChar(std::string_view& s, char c) {
  require(!s.empty() && s[0] == c);
  s.remove_prefix(1);
}

std::vector<TraceLine> parseTrace(std::string_view s) {
  constexpr std::string_view kHeader = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
  require(s.substr(0, kHeader.size()) == kHeader);
  s.remove_prefix(kHeader.size());
  std::vector<TraceLine> lines;
  while (!s.empty()) {
    TraceLine l;
    l.frameId = readDecimal(s);
    expectChar(s, ';');
    l.rtpSeqNo = readDecimal(s);
    expectChar(s, ';');
    l.rtpTs = readDecimal(s);
    expectChar(s, ';');
    if (!s.empty() && s[0] == '-') {
      s.remove_prefix(1);
      require(readDecimal(s) == 1);
      l.lost = true;
    } else {
      l.rcvTime = readDecimal(s);
    }
    expectChar(s, ';');
    l.size = readDecimal(s);
    expectChar(s, '\n');
    lines.push_back(l);
  }
  return lines;
}

std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | p[i];
  }
  return v;
}

std::uint32_t be(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v = v << 8 | p[i];
  }
  return v;
}

struct StreamOutput {
  std::string trace;
  std::vector<std::uint8_t> packets;
};

StreamOutput runStreamed(rtpsim::G192Source& file, const rtpsim::WordCounts& counts,
                         const rtpsim::DelayProfile& profile,
                         const rtpsim::SimulationSettings& settings) {
  StreamOutput out;
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  require(memory != nullptr);
  rtpsim::TraceWriter trace;
  rtpsim::attachTrace(trace, memory, "trace");
  const std::uint64_t packetFileSize = rtpsim::traceNetwork(counts, profile, settings, trace);
  std::string message;
  require(rtpsim::closeTrace(trace, message));
  out.trace.assign(text, size);
  std::free(text);
  // The room set aside for the files: the trace's bound holds, and the
  // packet file's size is exact.
  require(rtpsim::streamTraceSizeBound(counts.frames, profile) >= out.trace.size());
  if (rtpsim::arrivalTimesMayWrap(counts.frames, profile, settings)) {
    return out;
  }
  memory = open_memstream(&text, &size);
  require(memory != nullptr);
  rtpsim::RtpG192Writer writer;
  rtpsim::attachRtpG192Writer(writer, memory, "packets");
  require(rtpsim::streamPacketFile(file, counts, profile, settings, writer, message));
  require(rtpsim::closeRtpG192Writer(writer, message));
  out.packets.assign(text, text + size);
  std::free(text);
  require(out.packets.size() == packetFileSize);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefix) {
    return 0;
  }
  rtpsim::SimulationSettings settings;
  settings.nFramesPerPacket = (data[0] & 1) + 1;
  settings.offset = static_cast<std::int32_t>(le(data + 1, 4));
  const std::size_t profileSize = std::min<std::size_t>(data[5], size - kPrefix);
  const std::string_view profileText(reinterpret_cast<const char*>(data + kPrefix), profileSize);
  const std::uint8_t* const once = data + kPrefix + profileSize;
  const std::size_t onceSize = size - kPrefix - profileSize;
  std::size_t repeat = std::size_t{1} << ((data[0] >> 1) & 7);
  if (onceSize != 0) {
    repeat = std::max<std::size_t>(1, std::min(repeat, kMaxStream / onceSize));
  }
  std::vector<std::uint8_t> repeated;
  repeated.reserve(repeat * onceSize);
  for (std::size_t k = 0; k < repeat; ++k) {
    repeated.insert(repeated.end(), once, once + onceSize);
  }
  const std::uint8_t* const input = repeated.data();
  const std::size_t inputSize = repeated.size();

  rtpsim::DelayProfile profile;
  if (!rtpsim::parseDelayProfile(profileText, profile)) {
    return 0;
  }
  rtpsim::G192Bitstream stream;
  std::string message;
  if (!rtpsim::parseG192Bitstream({input, inputSize}, stream, message)) {
    return 0;
  }

  // Where each frame's words stand in the input, and their counts.
  std::vector<std::size_t> wordsAt;
  std::vector<std::uint32_t> counts;
  for (std::size_t pos = 0; pos + 4 <= inputSize;) {
    const std::uint32_t n = le(input + pos + 2, 2);
    wordsAt.push_back(pos + 4);
    counts.push_back(n);
    pos += 4 + 2 * std::size_t{n};
  }
  require(stream.frames.size() == counts.size());

  char* traceText = nullptr;
  std::size_t traceSize = 0;
  std::FILE* memory = open_memstream(&traceText, &traceSize);
  require(memory != nullptr);
  rtpsim::TraceWriter trace;
  rtpsim::attachTrace(trace, memory, "trace");
  std::vector<rtpsim::RtpFrameRecord> records;
  rtpsim::simulateNetwork(stream.frames, profile, settings, trace, records);
  require(rtpsim::closeTrace(trace, message));
  const std::string expectedTrace(traceText, traceSize);
  std::free(traceText);
  const std::vector<TraceLine> lines = parseTrace(expectedTrace);

  // The trace: one line per non-empty frame, as packetization and the
  // profile give it.
  const auto perPacket = static_cast<std::uint32_t>(settings.nFramesPerPacket);
  const auto& entries = profile.entries;
  std::vector<TraceLine> arrived;
  std::size_t line = 0;
  for (std::uint32_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) {
      continue;
    }
    require(line < lines.size());
    const TraceLine& l = lines[line];
    const std::uint32_t slot = i / perPacket;
    require(l.frameId == i && l.rtpTs == i * 20 && l.size == counts[i] / 8);
    if (line == 0) {
      require(l.rtpSeqNo == 0);
    } else {
      const TraceLine& prev = lines[line - 1];
      const bool sameSlot = prev.frameId / perPacket == slot;
      require(l.rtpSeqNo == (sameSlot ? prev.rtpSeqNo : (prev.rtpSeqNo + 1) % 65536));
    }
    const std::int32_t entry =
        entries[(slot + static_cast<std::uint32_t>(settings.offset)) % entries.size()];
    require(l.lost == (entry < 0));
    if (!l.lost) {
      require(l.rcvTime == static_cast<std::uint32_t>(entry) + slot * perPacket * 20);
      arrived.push_back(l);
    }
    ++line;
  }
  require(line == lines.size());

  // One record per arrived line, in sending order, pointing at its frame.
  require(records.size() == arrived.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    const rtpsim::RtpFrameRecord& r = records[k];
    require(r.rcvTime == arrived[k].rcvTime && r.rtpSeqNo == arrived[k].rtpSeqNo &&
            r.rtpTs == arrived[k].rtpTs && r.frame == &stream.frames[arrived[k].frameId]);
  }

  rtpsim::sortByReceiveTime(records);
  std::vector<std::uint8_t> packets;
  for (const rtpsim::RtpFrameRecord& r : records) {
    rtpsim::appendRtpG192Record(r, packets);
  }

  // The packet file, read back: arrival order with ties in sending order,
  // every record complete and every frame's bytes as in the input.
  std::vector<long> lineOf(counts.size(), -1);
  for (std::size_t k = 0; k < arrived.size(); ++k) {
    lineOf[arrived[k].frameId] = static_cast<long>(k);
  }
  std::vector<bool> seen(counts.size(), false);
  std::size_t pos = 0;
  std::uint32_t lastTime = 0;
  std::uint32_t lastFrame = 0;
  for (std::size_t k = 0; k < arrived.size(); ++k) {
    require(packets.size() - pos >= 24);
    const std::uint8_t* p = packets.data() + pos;
    const std::uint32_t rcvTime = le(p + 4, 4);
    const std::uint32_t ts = be(p + 12, 4);
    require(ts % 20 == 0 && ts / 20 < counts.size());
    const std::uint32_t frameId = ts / 20;
    const std::uint32_t n = counts[frameId];
    require(k == 0 || rcvTime > lastTime || (rcvTime == lastTime && frameId > lastFrame));
    require(le(p, 4) == n + 14 && le(p + 8, 2) == 22 && le(p + 16, 4) == 0 &&
            le(p + 20, 2) == 0x6B21 && le(p + 22, 2) == n);
    require(packets.size() - pos - 24 >= 2 * std::size_t{n});
    require(n == 0 || std::memcmp(p + 24, input + wordsAt[frameId], 2 * std::size_t{n}) == 0);
    // Each arrived frame once, with the header values of its line.
    require(lineOf[frameId] >= 0 && !seen[frameId]);
    seen[frameId] = true;
    const TraceLine& l = arrived[static_cast<std::size_t>(lineOf[frameId])];
    require(l.rcvTime == rcvTime && l.rtpSeqNo == be(p + 10, 2));
    lastTime = rcvTime;
    lastFrame = frameId;
    pos += 24 + 2 * std::size_t{n};
  }
  require(pos == packets.size());

  // The run of a regular file: the trace from the word counts of a first
  // read, the packet file from a second read through the arrival-order
  // stage. Both must be byte for byte those of the stream held in memory.
  // Small read blocks make frames cross their ends.
  rtpsim::fuzz::SmallReads file({input, inputSize}, 0, rtpsim::fuzz::kTwoLargestFrames + 5);
  rtpsim::WordCounts counts2;
  require(rtpsim::scanG192Bitstream(file, counts2, message));
  const StreamOutput streamed = runStreamed(file, counts2, profile, settings);
  require(streamed.trace == expectedTrace);
  require(rtpsim::arrivalTimesMayWrap(counts2.frames, profile, settings) ||
          streamed.packets == packets);
  return 0;
}
