#include "live/play_source.h"

#include "base/error_message.h"
#include "base/file_identity.h"
#include "base/input_file.h"
#include "export/marker_planner.h"
#include "export/pcap_writer.h"

namespace rtpsim {

namespace {

// Datagrams built ahead of the play: enough for those due together to go
// in one batch, few enough that reading ahead costs no lateness.
constexpr std::size_t kAhead = 256;

std::string changedFile(const PlaySource& source) {
  return "packet file changed during the run: " + displayPath(source.stream.path, true);
}

// False with the message when the regular file is no longer as it was
// opened.
bool unchanged(const PlaySource& source, std::string& message) {
  struct stat now {};
  if (::fstat(source.stream.fd, &now) == 0 && now.st_dev == source.opened.st_dev &&
      now.st_ino == source.opened.st_ino && sameFileState(source.opened, now)) {
    return true;
  }
  message = changedFile(source);
  return false;
}

PacketKey keyOf(const PacketFileStream& stream, std::uint64_t index) {
  return PacketKey{stream.records.front().rtpTs, stream.records.front().rtpSeqNo, index};
}

// The first read of a regular file: every record and packet checked, and
// what the marker pass needs.
bool checkFile(PlaySource& source, std::size_t& mostFrames, BlockBounds& bounds,
               std::string& message) {
  std::string tooLarge;
  for (;;) {
    switch (nextPacket(source.stream, message)) {
      case StreamStatus::packet:
        ++source.packets;
        mostFrames = std::max(mostFrames, source.stream.records.size());
        bounds.note(source.stream.records.front().rtpTs);
        source.lastRcvTime = std::max(source.lastRcvTime, source.stream.records.front().rcvTime);
        break;
      case StreamStatus::tooLarge:
        // A malformed record later in the file is named first, as when the
        // file is read whole.
        if (tooLarge.empty()) {
          tooLarge = message;
        }
        break;
      case StreamStatus::end:
        message = tooLarge;
        return tooLarge.empty();
      case StreamStatus::waiting:
      case StreamStatus::failed:
        return false;
    }
  }
}

// The second read of a regular file: its marker bits, settled a block at
// a time as far as the timestamps of the blocks after it allow; false with
// the message when the file changed.
bool passMarkers(PlaySource& source, std::size_t mostFrames, const BlockBounds& bounds,
                 std::string& message) {
  if (!unchanged(source, message)) {
    return false;
  }
  restartPacketFileStream(source.stream);
  source.markers.assign(static_cast<std::size_t>(source.packets), false);
  MarkerPlanner planner(mostFrames);
  std::vector<MarkerPlanner::Arriving> block;
  std::vector<MarkerPlanner::Decision> decisions;
  std::size_t index = 0;
  StreamStatus status = StreamStatus::packet;
  while ((status = nextPacket(source.stream, message)) == StreamStatus::packet &&
         index < source.packets) {
    block.push_back({source.stream.records.front().rtpTs, source.stream.records.front().rtpSeqNo});
    ++index;
    if (block.size() == BlockBounds::kBlockPackets || index == source.packets) {
      decisions.clear();
      planner.addAndSettle(block, bounds.after(index - 1), decisions);
      block.clear();
      for (const MarkerPlanner::Decision& d : decisions) {
        source.markers[d.index] = d.marker;
      }
    }
  }
  if (status != StreamStatus::end || index != source.packets) {
    message = changedFile(source);
    return false;
  }
  return true;
}

// The next slot of the window, its bytes' room kept.
PlayDatagram& nextSlot(PlaySource& source) {
  return source.window[(source.first + source.count) % source.window.size()];
}

}  // namespace

bool openPlaySource(const std::string& path, const RtpSettings& rtp, PlaySource& source,
                    std::string& message) {
  if (!openInput(path, "packet file", source.file, message)) {
    return false;
  }
  const int fd = fileno(source.file.get());
  startPacketFileStream(source.stream, fd, path, kMaxPcapRtpPacketSize);
  source.rtp = rtp;
  source.window.resize(kAhead);
  source.known = source.stream.regular && ::fstat(fd, &source.opened) == 0;
  if (!source.known) {
    return true;
  }
  std::size_t mostFrames = 1;
  BlockBounds bounds;
  if (!checkFile(source, mostFrames, bounds, message)) {
    return false;
  }
  bounds.finish();
  if (!passMarkers(source, mostFrames, bounds, message) || !unchanged(source, message)) {
    return false;
  }
  restartPacketFileStream(source.stream);
  return true;
}

bool readAhead(PlaySource& source, std::string& message) {
  while (!source.ended && source.count < source.window.size()) {
    switch (nextPacket(source.stream, message)) {
      case StreamStatus::packet: {
        const PacketKey key = keyOf(source.stream, source.built);
        if (source.known && key.index >= source.packets) {
          message = changedFile(source);
          return false;
        }
        if (!source.known) {
          noteLivePacket(source.live, key, source.stream.records.size());
          source.packets = key.index + 1;
        }
        PlayDatagram& slot = nextSlot(source);
        slot.bytes.clear();
        appendRtpPacket(source.stream.records,
                        source.known && source.markers[static_cast<std::size_t>(key.index)],
                        source.rtp, slot.bytes);
        slot.rcvTime = source.stream.records.front().rcvTime;
        slot.key = key;
        ++source.count;
        ++source.built;
        break;
      }
      case StreamStatus::end:
        source.ended = true;
        if (source.known && (source.built != source.packets || !unchanged(source, message))) {
          message = changedFile(source);
          return false;
        }
        break;
      case StreamStatus::waiting:
        return true;
      case StreamStatus::tooLarge:
      case StreamStatus::failed:
        if (source.known) {
          message = changedFile(source);
        }
        return false;
    }
  }
  return true;
}

int descriptorToRead(const PlaySource& source) {
  return !source.stream.regular && !source.ended && source.count < source.window.size()
             ? source.stream.fd
             : -1;
}

PlayDatagram& aheadDatagram(PlaySource& source, std::size_t i) {
  return source.window[(source.first + i) % source.window.size()];
}

void settleMarker(const PlaySource& source, PlayDatagram& datagram) {
  if (!source.known && liveMarker(source.live, datagram.key)) {
    datagram.bytes[1] |= 0x80;
  }
}

void dropSent(PlaySource& source, std::size_t n) {
  source.first = (source.first + n) % source.window.size();
  source.count -= n;
}

}  // namespace rtpsim
