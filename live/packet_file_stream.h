// A packet file read in blocks, packet by packet, so that a stream of any
// length is played in bounded memory: a regular file with pread (so that it
// can be read again from its start), anything else (a pipe, a terminal)
// with read, and only once poll says it has bytes (never waiting for them).
//
// Records are checked as they come, with the messages of
// export/packet_file_reader.h; consecutive records with one sequence number
// and arrival time and timestamps one frame period apart are the frames of
// one packet (export/rtp_packet.h). A packet is given once the record after
// it, or the end of the file, has been read. The bytes held are those of
// one packet and the record after it, and a block: a packet whose RTP
// packet would be larger than a limit is counted to its end without its
// bytes being held, and refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/packet_file_reader.h"
#include "export/rtp_packet.h"

namespace rtpsim {

struct PacketFileStream {
  int fd = -1;
  bool regular = false;           // read with pread at `readOffset`
  std::string path;               // for messages
  std::size_t largestPacket = 0;  // the largest RTP packet given
  std::uint64_t startOffset = 0;  // the file offset of the first record
  std::uint64_t readOffset = 0;   // where the next pread reads
  bool ended = false;             // the file gave its last byte
  std::vector<std::uint8_t> buffer;
  std::uint64_t bufferOffset = 0;   // the file offset of buffer[0]
  std::size_t held = 0;             // bytes of `buffer` in use
  std::size_t parsed = 0;           // bytes of `buffer` split into records
  std::vector<std::size_t> starts;  // records split, from `given` on not given: buffer offsets
  std::vector<std::size_t> sizes;   // and sizes
  std::size_t given = 0;
  std::size_t nextRecord = 0;  // the index of the first record not given
  // A packet too large, counted to its end: its first record, the record
  // after its last, its sequence number and its RTP packet's size.
  bool skipping = false;
  RtpPacketPlan tooLarge;
  std::uint16_t tooLargeSeq = 0;
  std::uint32_t tooLargeTs = 0;  // of its last record
  std::size_t tooLargeSize = 0;
  std::vector<PacketFileRecord> records;  // the packet given last
};

// Starts reading `fd` (left open by the stream) from its current offset on;
// `path` names it in messages; an RTP packet of more than `largestPacket`
// bytes is refused.
void startPacketFileStream(PacketFileStream& stream, int fd, const std::string& path,
                           std::size_t largestPacket);

// Starts again from the first record (a regular file only).
void restartPacketFileStream(PacketFileStream& stream);

enum class StreamStatus { packet, tooLarge, waiting, end, failed };

// The next packet: `packet` with its records in stream.records (valid until
// the next call; the first of them is record firstRecordOfPacket, counted
// from 0); `waiting` when a file that is not a regular file has no bytes
// now (poll its descriptor, then call again); `end` after the last packet;
// `tooLarge` with "packet too large: PATH: ..." in `message` for a packet
// refused (the stream goes on after it); `failed` with "cannot read
// packet file: PATH: REASON" or "malformed packet file: PATH: FAULT".
StreamStatus nextPacket(PacketFileStream& stream, std::string& message);

// The index of the first record of the packet given last.
inline std::size_t firstRecordOfPacket(const PacketFileStream& stream) {
  return stream.nextRecord - stream.records.size();
}

}  // namespace rtpsim
