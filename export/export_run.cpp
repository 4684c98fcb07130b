#include "export/export_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "base/command_line.h"
#include "base/error_message.h"
#include "base/file_identity.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "export/export_command_line.h"
#include "export/export_endpoints.h"
#include "export/marker_planner.h"
#include "export/packet_file_reader.h"
#include "export/packet_stream.h"
#include "export/pcap_writer.h"
#include "export/rtp_packet.h"
#include "export/rtpdump_writer.h"

namespace rtpsim {

namespace {

constexpr char kOutput[] = "output file";

// The packets the marker planner is handed at a time; the check pass notes
// the lowest timestamp of each block of them (BlockBounds), so that the
// writing pass knows how far sending order is settled.
constexpr std::size_t kBlockPackets = BlockBounds::kBlockPackets;

// A piped packet file is read once: a packet's marker bit is settled once
// it was sent an hour before the latest arrival, or once the packets
// waiting for their bits take this much memory, each its payload and
// kWaitingCost bytes of bookkeeping.
constexpr std::uint64_t kPipeWindowMs = 3'600'000;
constexpr std::size_t kPipeWindowBytes = std::size_t{16} << 20;
constexpr std::size_t kWaitingCost = 48;

// What every packet must be to be written, checked before it is.
struct PacketRules {
  bool pcap = true;
  std::size_t maxRtpSize = 0;
  std::uint64_t latestRcvTime = 0;  // the last that a pcap record's time holds
  std::uint64_t startMicroseconds = 0;
  std::string path;  // the packet file, as given
};

PacketRules rulesFor(const ExportSettings& settings, const Endpoint& source) {
  PacketRules rules;
  rules.pcap = settings.format == ExportFormat::pcap;
  rules.maxRtpSize = !rules.pcap   ? kMaxRtpdumpRtpPacketSize
                     : source.ipv6 ? kMaxPcapIpv6RtpPacketSize
                                   : kMaxPcapRtpPacketSize;
  rules.startMicroseconds = settings.startMicroseconds;
  rules.latestRcvTime = latestPcapRcvTime(settings.startMicroseconds);
  rules.path = settings.packetFile;
  return rules;
}

// Why `packet`, which packetFits refuses, is refused.
std::string packetFault(const PacketRules& rules, const StreamedPacket& packet) {
  const std::size_t size = kRtpHeaderSize + packet.payloadSize;
  const RtpPacketPlan plan{packet.first, packet.end, packet.rcvTime, false};
  if (size > rules.maxRtpSize) {
    return fileFault("packet too large", displayPath(rules.path, true),
                     packetTooLargeReason(plan, packet.seq, size, rules.maxRtpSize,
                                          rules.pcap ? "a UDP datagram" : "an rtpdump packet"));
  }
  return fileFault("capture time out of range", displayPath(rules.path, true),
                   "records " + std::to_string(packet.first + 1) + " to " +
                       std::to_string(packet.end) +
                       " arrive after the last time a pcap file holds (2106-02-07)");
}

// Whether `packet` may be written.
inline bool packetFitsQuietly(const PacketRules& rules, const StreamedPacket& packet) {
  return kRtpHeaderSize + packet.payloadSize <= rules.maxRtpSize &&
         (!rules.pcap || packet.rcvTime <= rules.latestRcvTime);
}

// The same; if not, `message` says why.
inline bool packetFits(const PacketRules& rules, const StreamedPacket& packet,
                       std::string& message) {
  if (packetFitsQuietly(rules, packet)) {
    return true;
  }
  message = packetFault(rules, packet);
  return false;
}

// What the check pass of a regular file learns for the writing pass.
struct FileFacts {
  std::size_t records = 0;
  std::size_t packets = 0;
  std::size_t mostFrames = 1;
  BlockBounds bounds;  // of the blocks of kBlockPackets packets
  // With `markersKnown`, the packets whose marker bits are set, in file
  // order, as the check pass settled them within the window of a piped
  // file; without, the writing pass settles every bit.
  bool markersKnown = false;
  std::vector<std::size_t> markers;
};

// The head of a packet waiting to be written.
struct PacketHead {
  std::uint32_t rcvTime = 0;
  std::uint32_t ts = 0;
  std::uint16_t seq = 0;
};

// The capture or dump: its file header, then each packet as it is built,
// in blocks of about 1 MiB handed to the output. The output is opened with
// the first thing written, so that a piped input that fails at once leaves
// nothing.
class CaptureWriter {
 public:
  static_assert(PacketFileReader::kReadRoom >= 32);
  CaptureWriter(const ExportSettings& settings, const Endpoint& source, const Endpoint& destination)
      : settings_(settings), source_(source), destination_(destination) {}

  bool write(const PacketHead& packet, std::span<const std::uint8_t> payload, bool marker,
             std::string& message) {
    return addFrame(payload, message) && endPacket(packet, marker, message);
  }

  // The frames of a packet go straight into the block, each in turn; false
  // once they come to more than any packet holds (which a file that has
  // not changed since it was checked never does), or when the output
  // cannot be created.
  bool addFrame(std::span<const std::uint8_t> frame, std::string& message) {
    if (!opened_ && !open(message)) {
      return false;
    }
    if (frame.size() > kLargestPayload - payload_) {
      return false;
    }
    std::memcpy(out_.data() + used_ + head_ + kRtpHeaderSize + payload_, frame.data(),
                frame.size());
    payload_ += frame.size();
    return true;
  }

  // The same for a frame past which kCopyRoom bytes may be read: copied in
  // whole pieces of that size, the last reaching past it into the room
  // behind the payload.
  static constexpr std::size_t kCopyRoom = 32;
  bool addFrameWithRoom(std::span<const std::uint8_t> frame, std::string& message) {
    if (!opened_ && !open(message)) {
      return false;
    }
    if (frame.size() > kLargestPayload - payload_) {
      return false;
    }
    std::uint8_t* to = out_.data() + used_ + head_ + kRtpHeaderSize + payload_;
    for (std::size_t k = 0; k < frame.size(); k += kCopyRoom) {
      std::memcpy(to + k, frame.data() + k, kCopyRoom);
    }
    payload_ += frame.size();
    return true;
  }

  // Ends the packet whose frames came last.
  bool endPacket(const PacketHead& packet, bool marker, std::string& message) {
    if (!opened_ && !open(message)) {
      return false;
    }
    const std::span<std::uint8_t> record(out_.data() + used_, head_ + kRtpHeaderSize + payload_);
    payload_ = 0;
    storeRtpHeader(record.data() + head_, packet.seq, packet.ts, marker, settings_.rtp);
    if (settings_.format == ExportFormat::pcap) {
      finishPcapPacket(record, settings_.startMicroseconds, packet.rcvTime,
                       static_cast<std::uint16_t>(written_), source_, destination_);
    } else {
      finishRtpdumpPacket(record, packet.rcvTime);
    }
    used_ += record.size();
    ++written_;
    return used_ < kBlockSize || flush(message);
  }

  // Writes what is left and puts the output in place.
  bool finish(std::string& message) {
    return (opened_ || open(message)) && flush(message) && file_.commit(message);
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  // The most payload a record's room holds: more than any packet that fits.
  static constexpr std::size_t kLargestPayload = 65535;

  bool open(std::string& message) {
    if (!file_.open(settings_.outFile, kOutput, message)) {
      return false;
    }
    opened_ = true;
    std::vector<std::uint8_t> header;
    if (settings_.format == ExportFormat::pcap) {
      appendPcapFileHeader(header);
    } else {
      appendRtpdumpFileHeader(source_, settings_.startMicroseconds, header);
    }
    head_ = settings_.format == ExportFormat::pcap ? pcapPacketHeadSize(source_.ipv6)
                                                   : kRtpdumpPacketHeadSize;
    // A block, and room for the largest record past its end.
    out_.resize(kBlockSize + header.size() + pcapPacketHeadSize(true) + kRtpHeaderSize +
                kLargestPayload + kCopyRoom);
    std::memcpy(out_.data(), header.data(), header.size());
    used_ = header.size();
    return true;
  }

  bool flush(std::string& message) {
    const bool ok = file_.write(std::span(out_).first(used_), message);
    used_ = 0;
    return ok;
  }

  const ExportSettings& settings_;
  Endpoint source_;
  Endpoint destination_;
  OutputFile file_;
  bool opened_ = false;
  std::size_t written_ = 0;
  std::vector<std::uint8_t> out_;  // the block being filled: used_ bytes of it
  std::size_t used_ = 0;
  std::size_t head_ = 0;     // a record's bytes before its RTP header
  std::size_t payload_ = 0;  // of the packet being made, after its heads
};

// The packets read and not yet written, in file order, each waiting for its
// marker bit, and their payloads back to back: both in buffers whose
// written front is dropped once it is the larger part, so that neither
// grows with the file.
class WaitingPackets {
 public:
  // A frame of the packet to be added next.
  void addFrame(std::span<const std::uint8_t> frame) {
    if (bytes_.size() - end_ < frame.size()) {
      bytes_.resize(std::max(2 * bytes_.size(), end_ + frame.size()));
    }
    std::memcpy(bytes_.data() + end_, frame.data(), frame.size());
    end_ += frame.size();
  }

  // The packet whose frames came last.
  void add(const StreamedPacket& packet) {
    waiting_.push_back({{packet.rcvTime, packet.ts, packet.seq}, packet.payloadSize, false, false});
  }

  void decide(std::size_t index, bool marker) {
    Waiting& w = waiting_[head_ + (index - first_)];
    w.decided = true;
    w.marker = marker;
  }

  // The memory the waiting packets take, about.
  std::size_t bytes() const { return end_ - front_ + (waiting_.size() - head_) * kWaitingCost; }

  // Writes the packets at the front whose bits are decided. A packet whose
  // frames are coming in stays out of reach: it has not been added.
  bool flush(CaptureWriter& writer, std::string& message) {
    while (head_ < waiting_.size() && waiting_[head_].decided) {
      const Waiting& w = waiting_[head_];
      if (!writer.write(w.head, std::span(bytes_).subspan(front_, w.size), w.marker, message)) {
        return false;
      }
      front_ += w.size;
      ++head_;
      ++first_;
    }
    if (front_ > end_ / 2) {
      std::memmove(bytes_.data(), bytes_.data() + front_, end_ - front_);
      end_ -= front_;
      front_ = 0;
    }
    if (head_ > waiting_.size() / 2) {
      waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return true;
  }

 private:
  struct Waiting {
    PacketHead head;
    std::size_t size = 0;
    bool decided = false;
    bool marker = false;
  };

  std::vector<Waiting> waiting_;
  std::size_t head_ = 0;             // the first not written
  std::size_t first_ = 0;            // its packet index
  std::vector<std::uint8_t> bytes_;  // the payloads: [front_, end_) of it
  std::size_t front_ = 0;
  std::size_t end_ = 0;
};

// The check pass settles the marker bits as they come where it can: a
// packet's bit once it was sent this long before the latest arrival (and
// twice the longest delay seen), in blocks of kBlockPackets. A packet sent
// before one whose bit is settled, a thousandth packet of all whose bits
// are set, or a longer packet after bits set with a shorter packet
// duration, and the writing pass settles every bit.
constexpr std::uint64_t kKnownWindowMs = 10'000;
constexpr std::size_t kMostKnownMarkers = std::size_t{1} << 20;

// The first pass over a regular file: every record and packet checked,
// nothing written. The first malformed record is the fault, or else the
// first packet refused. It notes the marker bits too where it can settle
// them (kKnownWindowMs): then the writing pass need hold no packet back.
bool checkPass(PacketFileReader& reader, const PacketRules& rules, FileFacts& facts,
               std::string& message) {
  std::string packetMessage;
  MarkerPlanner planner(1);
  std::size_t plannedFrames = 1;
  std::uint32_t latest = 0;
  std::int64_t longestDelay = 0;
  bool known = true;
  std::vector<MarkerPlanner::Arriving> block;
  std::vector<MarkerPlanner::Decision> decisions;
  std::vector<std::size_t> markers;
  const auto settle = [&](std::uint64_t bound) {
    decisions.clear();
    planner.addAndSettle(block, bound, decisions);
    block.clear();
    for (const MarkerPlanner::Decision& d : decisions) {
      if (d.marker) {
        known = known && markers.size() < kMostKnownMarkers;
        markers.push_back(d.index);
      }
    }
  };
  const bool read = readPackets(
      reader, [](std::span<const std::uint8_t>) {},
      [&](const StreamedPacket& packet, std::string&) __attribute__((always_inline)) {
        if (packetMessage.empty()) {
          packetFits(rules, packet, packetMessage);
        }
        const std::size_t frames = packet.end - packet.first;
        facts.mostFrames = std::max(facts.mostFrames, frames);
        facts.bounds.note(packet.ts);
        ++facts.packets;
        if (!known) {
          return true;
        }
        if (frames > plannedFrames) [[unlikely]] {
          known = planner.raiseMostFrames(frames);
          plannedFrames = frames;
        }
        known = known && !planner.comesBeforeDecided(packet.ts);
        block.push_back({packet.ts, packet.seq});
        latest = std::max(latest, packet.rcvTime);
        longestDelay = std::max(longestDelay, std::int64_t{packet.rcvTime} - packet.ts);
        if (block.size() == kBlockPackets) {
          const std::int64_t bound =
              std::int64_t{latest} - 2 * longestDelay - std::int64_t{kKnownWindowMs};
          settle(bound < 0 ? 0 : static_cast<std::uint64_t>(bound));
        }
        return true;
      },
      message);
  if (!read) {
    return false;
  }
  if (!packetMessage.empty()) {
    message = packetMessage;
    return false;
  }
  facts.bounds.finish();
  facts.records = reader.records();
  if (known) {
    settle(MarkerPlanner::kEveryPacket);
  }
  facts.markersKnown = known;
  if (known) {
    std::sort(markers.begin(), markers.end());
    facts.markers = std::move(markers);
  }
  return true;
}

// Whether the pass over a file that should read as the check pass read it
// finds it changed: a malformed record, or not the records and packets it
// counted.
// How a second pass's reading ended: false with `message` set when the
// file no longer reads as the first pass read it, or the read failed.
bool readAsChecked(bool changed, bool read, const std::string& fault,
                   const PacketFileReader& reader, std::size_t packets, const FileFacts& facts,
                   const PacketRules& rules, std::string& message) {
  if (changed || fault.rfind("malformed", 0) == 0 ||
      (read && (packets != facts.packets || reader.records() != facts.records))) {
    message = fileFault("cannot read packet file", displayPath(rules.path, true),
                        "it changed while it was read");
    return false;
  }
  if (!read) {
    message = fault;
    return false;
  }
  return true;
}

// The second pass over a regular file whose marker bits the check pass
// settled: each packet written as it is read, its frames straight from the
// reader's buffer into the output's.
bool writeKnownPass(PacketFileReader& reader, const PacketRules& rules, const FileFacts& facts,
                    CaptureWriter& writer, std::string& message) {
  std::size_t index = 0;  // of the next packet read
  std::size_t nextMarker = 0;
  bool changed = false;
  bool outputFailed = false;
  std::string fault;
  const bool read = readPackets(
      reader,
      [&](std::span<const std::uint8_t> frame) __attribute__((always_inline)) {
        // The reader's bytes have room past them (PacketFileReader::kReadRoom).
        if (!changed && !outputFailed && !writer.addFrameWithRoom(frame, fault)) {
          // The output's own fault has a message; too large a packet not.
          (fault.empty() ? changed : outputFailed) = true;
        }
      },
      [&](const StreamedPacket& packet, std::string& writeFault) __attribute__((always_inline)) {
        if (outputFailed) {
          writeFault = fault;
          return false;
        }
        if (changed || index == facts.packets || !packetFitsQuietly(rules, packet)) {
          changed = true;
          return false;
        }
        const bool marker = nextMarker < facts.markers.size() && facts.markers[nextMarker] == index;
        nextMarker += marker ? 1 : 0;
        ++index;
        return writer.endPacket({packet.rcvTime, packet.ts, packet.seq}, marker, writeFault);
      },
      fault);
  return readAsChecked(changed, read, fault, reader, index, facts, rules, message);
}

// The second pass over a regular file: each block of packets is read
// whole, and each packet written once its bit is settled, which the lowest
// timestamp of the blocks after (as the first pass noted it) says. A file
// that no longer reads as the first pass read it has changed.
bool writePass(PacketFileReader& reader, const PacketRules& rules, const FileFacts& facts,
               CaptureWriter& writer, std::string& message) {
  MarkerPlanner planner(facts.mostFrames);
  WaitingPackets waiting;
  const auto decide = [&waiting](std::size_t k, bool marker) { waiting.decide(k, marker); };
  std::vector<MarkerPlanner::Arriving> block;  // the packets of the block being read
  std::vector<MarkerPlanner::Decision> decisions;
  std::size_t index = 0;  // of the next packet read
  // Hands the block to the planner, which settles what the lowest
  // timestamp of the blocks after it allows.
  const auto planBlock = [&](std::string& fault) {
    decisions.clear();
    planner.addAndSettle(block, facts.bounds.after(index - 1), decisions);
    for (const MarkerPlanner::Decision& d : decisions) {
      waiting.decide(d.index, d.marker);
    }
    block.clear();
    return waiting.flush(writer, fault);
  };
  bool changed = false;
  std::string fault;
  const bool read = readPackets(
      reader, [&waiting](std::span<const std::uint8_t> frame) { waiting.addFrame(frame); },
      [&](const StreamedPacket& packet, std::string& writeFault) {
        if (index == facts.packets || !packetFitsQuietly(rules, packet)) {
          changed = true;
          return false;
        }
        waiting.add(packet);
        block.push_back({packet.ts, packet.seq});
        ++index;
        return block.size() < kBlockPackets || planBlock(writeFault);
      },
      fault);
  if (!readAsChecked(changed, read, fault, reader, index, facts, rules, message)) {
    return false;
  }
  if (!block.empty() && !planBlock(message)) {
    return false;
  }
  planner.settle(MarkerPlanner::kEveryPacket, decide);
  return waiting.flush(writer, message);
}

// A regular file, read twice: checked whole, then written.
bool convertFile(std::FILE* file, const PacketRules& rules, CaptureWriter& writer,
                 std::string& message) {
  const std::string shown = displayPath(rules.path, true);
  struct stat before {};
  const off_t start = ::ftello(file);
  if (::fstat(::fileno(file), &before) != 0 || start < 0) {
    message = fileFault("cannot read packet file", shown, errno);
    return false;
  }
  FileFacts facts;
  {
    PacketFileReader reader(file, rules.path);
    if (!checkPass(reader, rules, facts, message)) {
      return false;
    }
  }
  if (::fseeko(file, start, SEEK_SET) != 0) {
    message = fileFault("cannot read packet file", shown, errno);
    return false;
  }
  PacketFileReader reader(file, rules.path);
  if (!(facts.markersKnown ? writeKnownPass(reader, rules, facts, writer, message)
                           : writePass(reader, rules, facts, writer, message))) {
    return false;
  }
  struct stat after {};
  if (::fstat(::fileno(file), &after) != 0 || !sameFileState(before, after)) {
    message = fileFault("cannot read packet file", shown, "it changed while it was read");
    return false;
  }
  return writer.finish(message);
}

// A pipe or anything else read once: each packet checked as it comes and
// written once its bit is settled within the window. Where a packet would
// change a bit already written, the run fails rather than write another
// capture than the regular file would give.
bool convertStream(std::FILE* file, const PacketRules& rules, CaptureWriter& writer,
                   std::string& message) {
  const std::string shown = displayPath(rules.path, true);
  const std::string advice =
      " (a piped packet file is converted with a window of an hour of arrival time or 16 MiB; "
      "a regular file is read twice and has none)";
  MarkerPlanner planner(1);
  std::size_t mostFrames = 1;
  std::uint32_t latest = 0;
  WaitingPackets waiting;
  const auto decide = [&waiting](std::size_t k, bool marker) { waiting.decide(k, marker); };
  PacketFileReader reader(file, rules.path);
  const bool read = readPackets(
      reader, [&waiting](std::span<const std::uint8_t> frame) { waiting.addFrame(frame); },
      [&](const StreamedPacket& packet, std::string& fault) {
        if (!packetFits(rules, packet, fault)) {
          return false;
        }
        const std::size_t frames = packet.end - packet.first;
        if (frames > mostFrames && !planner.raiseMostFrames(frames)) {
          fault = fileFault("cannot convert packet file as it is read", shown,
                            "records " + std::to_string(packet.first + 1) + " to " +
                                std::to_string(packet.end) + " make a packet of " +
                                std::to_string(frames) +
                                " frames, after marker bits were written for packets of at most " +
                                std::to_string(mostFrames) + advice);
          return false;
        }
        mostFrames = std::max(mostFrames, frames);
        if (planner.comesBeforeDecided(packet.ts)) {
          fault = fileFault("cannot convert packet file as it is read", shown,
                            "record " + std::to_string(packet.first + 1) +
                                " was sent before packets whose marker bits are written already" +
                                advice);
          return false;
        }
        waiting.add(packet);
        planner.add(packet.ts, packet.seq);
        latest = std::max(latest, packet.rcvTime);
        if (latest >= kPipeWindowMs) {
          planner.settle(latest - kPipeWindowMs, decide);
        }
        while (waiting.bytes() > kPipeWindowBytes && planner.anyPending()) {
          planner.settle(planner.lowestPending(), decide);
          if (!waiting.flush(writer, fault)) {
            return false;
          }
        }
        return waiting.flush(writer, fault);
      },
      message);
  if (!read) {
    return false;
  }
  planner.settle(MarkerPlanner::kEveryPacket, decide);
  return waiting.flush(writer, message) && writer.finish(message);
}

// A regular file whose position can be set again, for a second read.
bool isSeekableFile(std::FILE* file) {
  struct stat st {};
  return ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && ::ftello(file) >= 0;
}

}  // namespace

bool exportPacketFile(const ExportSettings& settings, std::string& message) {
  // Replacing the input by its own conversion would lose it.
  if (!checkNotInput(settings.packetFile, "packet file", settings.outFile, kOutput, message)) {
    return false;
  }
  Endpoint source;
  Endpoint destination;
  if (!resolveEndpoints(settings, source, destination, message)) {
    return false;
  }
  FileHandle file;
  if (!openInput(settings.packetFile, "packet file", file, message)) {
    return false;
  }
  const PacketRules rules = rulesFor(settings, source);
  CaptureWriter writer(settings, source, destination);
  return isSeekableFile(file.get()) ? convertFile(file.get(), rules, writer, message)
                                    : convertStream(file.get(), rules, writer, message);
}

int exportMain(int argc, const char* const* argv) {
  return runCommandLine<ExportSettings>("rtpsim-export", argc, argv, parseExportCommandLine,
                                        exportPacketFile);
}

}  // namespace rtpsim
