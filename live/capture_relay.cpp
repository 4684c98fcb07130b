#include "live/capture_relay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/error_message.h"
#include "base/file_handle.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "base/temporary_file.h"
#include "capture/capture_file.h"
#include "capture/rtp_header.h"
#include "capture/stream_list.h"
#include "common/types.h"
#include "live/duplicate_window.h"
#include "live/relay_profile.h"
#include "live/relay_trace.h"

namespace rtpsim {

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// The capture as a file that can be read twice: the file itself where it is
// a regular file named by its path, otherwise a copy in an unnamed
// temporary file.
struct TwiceReadable {
  std::string path;  // what both readings open
  int copyFd = -1;   // the copy, or -1

  TwiceReadable() = default;
  TwiceReadable(const TwiceReadable&) = delete;
  TwiceReadable& operator=(const TwiceReadable&) = delete;
  ~TwiceReadable() {
    if (copyFd >= 0) {
      ::close(copyFd);
    }
  }
};

bool copyToTemporaryFile(std::FILE* from, const std::string& name, TwiceReadable& capture,
                         std::string& message) {
  const std::string folder = temporaryFolder();
  capture.copyFd = openUnnamedFile(folder);
  if (capture.copyFd < 0) {
    message = fileFault("cannot copy capture", folder, errno);
    return false;
  }
  std::vector<char> block(std::size_t{1} << 20);
  for (std::size_t got = 0; (got = std::fread(block.data(), 1, block.size(), from)) > 0;) {
    const int error = writeWhole(capture.copyFd, block.data(), got);
    if (error != 0) {
      message = fileFault("cannot copy capture", folder, error);
      return false;
    }
  }
  if (std::ferror(from) != 0) {
    message = fileFault("cannot read capture", name, errno);
    return false;
  }
  capture.path = "/dev/fd/" + std::to_string(capture.copyFd);
  return true;
}

// Opens the capture at `path` ("-": standard input) for two readings.
bool openTwiceReadable(const std::string& path, TwiceReadable& capture, std::string& message) {
  FileHandle input;
  if (!openInput(path, "capture", input, message)) {
    return false;
  }
  struct stat st {};
  if (path != "-" && ::fstat(::fileno(input.get()), &st) == 0 && S_ISREG(st.st_mode)) {
    capture.path = path;
    return true;
  }
  return copyToTemporaryFile(input.get(), displayPath(path, true), capture, message);
}

// The first reading: the streams' counts, and the one chosen.
bool chooseStream(const RelaySettings& settings, const TwiceReadable& capture, RtpStream& stream,
                  std::string& message) {
  FileHandle input;
  if (!openInput(capture.path, "capture", input, message)) {
    return false;
  }
  const std::string name = displayPath(settings.capturePath, true);
  PacketsKept kept;
  kept.any = false;
  CaptureContents contents;
  std::string reason;
  // The reader takes the stream over and closes it.
  if (!readCapture(input.release(), capture.path, kept, contents, reason)) {
    message = fileFault("cannot read capture", name, reason);
    return false;
  }
  std::size_t index = 0;
  if (!selectStream(contents, settings.ssrc, settings.port, index, reason)) {
    message = fileFault("cannot relay capture", name, reason);
    return false;
  }
  stream = std::move(contents.streams[index]);
  return true;
}

// The second reading's decision on each packet, with the trace lines.
struct StreamRelay {
  const RelaySettings& settings;
  const DelayProfile& profile;
  const RtpStream& stream;
  CaptureRelayCounts& counts;
  RelayTrace* trace = nullptr;  // null without a trace
  DuplicateWindow duplicates;
  std::int64_t firstNs = 0;  // the capture time of the stream's first datagram

  // How much later `packet` goes, or -1 to drop it.
  std::int64_t move(const CapturedPacket& packet) {
    // Taken apart as the capture reader takes it, so that the datagrams
    // are those it counted.
    const bool cut = packet.frame.size() < packet.wireLength;
    UdpDatagram datagram;
    RtpHeader header;
    if (dissectPacket(packet.linkType, packet.frame, cut, datagram) != DissectResult::udp ||
        (cut && datagram.payload.size() < kRtpFixedHeaderSize) ||
        !parseRtpHeader(datagram.payload, cut, header) || header.ssrc != stream.ssrc ||
        datagram.source != stream.source || datagram.destination != stream.destination) {
      return 0;
    }
    const std::uint64_t k = counts.received++;
    if (k == 0) {
      firstNs = packet.timeNs;
    }
    const std::int32_t entry = relayEntry(profile, k, settings.offset);
    ++(entry < 0 ? counts.droppedByProfile : counts.forwarded);
    const std::int64_t sinceFirst = std::max<std::int64_t>(packet.timeNs - firstNs, 0);
    const auto receivedMs = static_cast<std::uint64_t>(sinceFirst / kNanosecondsPerMillisecond);
    bool repeats = false;
    RelayTraceLine line;
    line.seq = header.sequenceNumber;
    line.receivedMs = firstCopyMs(duplicates, datagram.payload, receivedMs, repeats);
    counts.duplicates += repeats ? 1 : 0;
    if (trace != nullptr) {
      // A datagram cut by the snapshot length lost the end of its payload.
      line.size = static_cast<std::uint32_t>(datagram.payload.size() +
                                             (cut ? packet.wireLength - packet.frame.size() : 0));
      line.fate = entry < 0 ? RelayFate::dropped : RelayFate::forwarded;
      line.forwardMs = receivedMs + static_cast<std::uint64_t>(std::max(entry, 0));
      addRelayLine(*trace, line);
    }
    return entry < 0 ? -1 : std::int64_t{entry} * kNanosecondsPerMillisecond;
  }
};

}  // namespace

bool relayCapture(const RelaySettings& settings, CaptureRelayCounts& counts, std::string& stream,
                  std::string& message) {
  const bool traced = !settings.traceFile.empty();
  const std::pair<const std::string*, const char*> inputs[] = {{&settings.profileFile, "profile"},
                                                               {&settings.capturePath, "capture"}};
  for (const auto& [input, what] : inputs) {
    if (!checkNotInput(*input, what, settings.outputPath, "output file", message) ||
        (traced && !checkNotInput(*input, what, settings.traceFile, "trace", message))) {
      return false;
    }
  }
  DelayProfile profile;
  if (!loadRelayProfile(settings.profileFile, profile, message)) {
    return false;
  }
  TwiceReadable capture;
  RtpStream chosen;
  if (!openTwiceReadable(settings.capturePath, capture, message) ||
      !chooseStream(settings, capture, chosen, message)) {
    return false;
  }
  stream = formatEndpoint(chosen.source) + " -> " + formatEndpoint(chosen.destination) + ", SSRC " +
           formatSsrc(chosen.ssrc);
  // The outputs are made once the capture is known to hold the stream: a
  // refusal leaves none.
  OutputFile output;
  OutputFile traceFile;
  if (!output.open(settings.outputPath, "output file", message) ||
      (traced && !traceFile.open(settings.traceFile, "trace", message))) {
    return false;
  }
  RelayTrace trace = startRelayTrace(1);
  StreamRelay relay{settings, profile, chosen, counts, traced ? &trace : nullptr, {}};
  bool traceWritten = true;
  const PacketMove move = [&](const CapturedPacket& packet) {
    const std::int64_t by = relay.move(packet);
    // Each line is final at once; the file collects them in blocks.
    if (traced && traceWritten && !trace.text.empty()) {
      traceWritten = traceFile.append(trace.text, message);
      trace.text.clear();
    }
    return by;
  };
  const std::string name = displayPath(settings.capturePath, true);
  if (!rewriteCapture(capture.path, name, output, move, counts.rewrite, message) || !traceWritten) {
    return false;
  }
  if (traced && !trace.text.empty() && !traceFile.append(trace.text, message)) {
    return false;
  }
  // The second reading must see the stream the first one chose.
  if (counts.received != chosen.received) {
    message = fileFault("cannot relay capture", name, "it changed while it was read");
    return false;
  }
  return output.commit(message) && (!traced || traceFile.commit(message));
}

std::string captureRelaySummary(const std::string& stream, const CaptureRelayCounts& counts) {
  std::string text = "stream " + stream + ": received " + std::to_string(counts.received) +
                     ", forwarded " + std::to_string(counts.forwarded) +
                     ", dropped by the profile " + std::to_string(counts.droppedByProfile);
  if (counts.duplicates != 0) {
    text += ", duplicates " + std::to_string(counts.duplicates);
  }
  return text + ", other records passed on " +
         std::to_string(counts.rewrite.records - counts.received);
}

}  // namespace rtpsim
