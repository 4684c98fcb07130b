#include "live/packet_file_stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error_message.h"
#include "common/types.h"

namespace rtpsim {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 16;
constexpr std::size_t kRecordHeadSize = 24;

// The records split and not given.
std::size_t splitCount(const PacketFileStream& s) {
  return s.starts.size() - s.given;
}

// Record `k` of those split and not given.
PacketFileRecord splitRecord(const PacketFileStream& s, std::size_t k) {
  const std::size_t at = s.given + k;
  return decodeRecord({s.buffer.data() + s.starts[at], s.sizes[at]}, s.sizes[at]);
}

// Whether the record split at `k` continues the packet of the records split
// before it, from the first not given on.
bool continuesPacket(const PacketFileStream& s, std::size_t k) {
  const PacketFileRecord first = splitRecord(s, 0);
  const PacketFileRecord before = splitRecord(s, k - 1);
  const PacketFileRecord next = splitRecord(s, k);
  return next.rtpSeqNo == first.rtpSeqNo && next.rcvTime == first.rcvTime &&
         next.rtpTs == before.rtpTs + kFramePeriod;
}

// Gives up the bytes of the records given, moving the rest to the front.
void compact(PacketFileStream& s) {
  const std::size_t keep = splitCount(s) != 0 ? s.starts[s.given] : s.parsed;
  s.starts.erase(s.starts.begin(), s.starts.begin() + static_cast<std::ptrdiff_t>(s.given));
  s.sizes.erase(s.sizes.begin(), s.sizes.begin() + static_cast<std::ptrdiff_t>(s.given));
  s.given = 0;
  if (keep == 0) {
    return;
  }
  std::memmove(s.buffer.data(), s.buffer.data() + keep, s.held - keep);
  s.held -= keep;
  s.parsed -= keep;
  s.bufferOffset += keep;
  for (std::size_t& start : s.starts) {
    start -= keep;
  }
}

// Reads one block more. False with the message on a read failure; sets
// `waiting` when a stream that is not a regular file has no bytes now.
bool readMore(PacketFileStream& s, bool& waiting, std::string& message) {
  waiting = false;
  compact(s);
  if (s.buffer.size() - s.held < kBlockSize) {
    s.buffer.resize(s.held + kBlockSize);
  }
  ssize_t got = 0;
  if (s.regular) {
    do {
      got = ::pread(s.fd, s.buffer.data() + s.held, kBlockSize, static_cast<off_t>(s.readOffset));
    } while (got < 0 && errno == EINTR);
  } else {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) {
      waiting = true;
      return true;
    }
    do {
      got = ::read(s.fd, s.buffer.data() + s.held, kBlockSize);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    message = fileFault("cannot read packet file", displayPath(s.path, true), errno);
    return false;
  }
  s.ended = got == 0;
  s.held += static_cast<std::size_t>(got);
  s.readOffset += static_cast<std::uint64_t>(got);
  return true;
}

// Splits the whole records held. False with the message on a malformed
// head.
bool splitRecords(PacketFileStream& s, std::string& message) {
  for (;;) {
    const std::size_t left = s.held - s.parsed;
    if (left == 0 || (left < kRecordHeadSize && !s.ended)) {
      return true;
    }
    const std::size_t index = s.nextRecord + splitCount(s);
    const std::uint64_t offset = s.bufferOffset + s.parsed;
    std::string fault;
    const std::size_t size =
        checkRecordHeadAt({s.buffer.data() + s.parsed, left}, index, offset, fault);
    if (size == 0) {
      message = malformedPacketFile(s.path, fault);
      return false;
    }
    if (left < size) {
      if (s.ended) {
        message = malformedPacketFile(s.path, recordCutShort(index, offset, left, size));
        return false;
      }
      return true;
    }
    s.starts.push_back(s.parsed);
    s.sizes.push_back(size);
    s.parsed += size;
  }
}

// Gives the first `k` records split and not given.
void dropRecords(PacketFileStream& s, std::size_t k) {
  s.given += k;
  s.nextRecord += k;
}

// The size of the RTP packet of the first `k` records split and not given.
std::size_t packetSize(const PacketFileStream& s, std::size_t k) {
  std::size_t size = kRtpHeaderSize;
  for (std::size_t i = 0; i < k; ++i) {
    size += s.sizes[s.given + i] - 20;
  }
  return size;
}

}  // namespace

void startPacketFileStream(PacketFileStream& stream, int fd, const std::string& path,
                           std::size_t largestPacket) {
  stream = PacketFileStream();
  stream.fd = fd;
  stream.path = path;
  stream.largestPacket = largestPacket;
  struct stat st {};
  stream.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (stream.regular) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    stream.startOffset = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  }
  restartPacketFileStream(stream);
}

void restartPacketFileStream(PacketFileStream& stream) {
  stream.readOffset = stream.startOffset;
  stream.bufferOffset = 0;
  stream.ended = false;
  stream.held = 0;
  stream.parsed = 0;
  stream.starts.clear();
  stream.sizes.clear();
  stream.given = 0;
  stream.nextRecord = 0;
  stream.skipping = false;
  stream.records.clear();
}

StreamStatus nextPacket(PacketFileStream& s, std::string& message) {
  // The packet given last is done with.
  s.records.clear();
  for (;;) {
    if (!splitRecords(s, message)) {
      return StreamStatus::failed;
    }
    // A packet too large: its records are counted and given up as they
    // come, until one does not continue it.
    while (s.skipping && splitCount(s) != 0) {
      const PacketFileRecord next = splitRecord(s, 0);
      if (next.rtpSeqNo != s.tooLargeSeq || next.rcvTime != s.tooLarge.rcvTime ||
          next.rtpTs != s.tooLargeTs + kFramePeriod) {
        break;
      }
      s.tooLargeTs = next.rtpTs;
      s.tooLargeSize += next.frame.size();
      dropRecords(s, 1);
    }
    if (s.skipping && (splitCount(s) != 0 || (s.ended && s.parsed == s.held))) {
      s.skipping = false;
      s.tooLarge.end = s.nextRecord;
      message = fileFault("packet too large", displayPath(s.path, true),
                          packetTooLargeReason(s.tooLarge, s.tooLargeSeq, s.tooLargeSize,
                                               s.largestPacket, "a UDP datagram"));
      return StreamStatus::tooLarge;
    }
    if (!s.skipping && splitCount(s) != 0) {
      std::size_t k = 1;
      while (k < splitCount(s) && continuesPacket(s, k)) {
        ++k;
      }
      const bool complete = k < splitCount(s) || (s.ended && s.parsed == s.held);
      if (packetSize(s, k) > s.largestPacket) {
        const PacketFileRecord first = splitRecord(s, 0);
        s.skipping = true;
        s.tooLarge = RtpPacketPlan{s.nextRecord, 0, first.rcvTime, false};
        s.tooLargeSeq = first.rtpSeqNo;
        s.tooLargeTs = splitRecord(s, k - 1).rtpTs;
        s.tooLargeSize = packetSize(s, k);
        dropRecords(s, k);
        continue;
      }
      if (complete) {
        for (std::size_t i = 0; i < k; ++i) {
          s.records.push_back(splitRecord(s, i));
        }
        dropRecords(s, k);
        return StreamStatus::packet;
      }
    }
    if (s.ended) {
      return StreamStatus::end;
    }
    bool waiting = false;
    if (!readMore(s, waiting, message)) {
      return StreamStatus::failed;
    }
    if (waiting) {
      return StreamStatus::waiting;
    }
  }
}

}  // namespace rtpsim
