// The RTP/G.192 packet file: the frames that arrived, in arrival order, with
// no file header. Each frame of n words is one record of 24 + 2*n bytes:
//
//   offset  size  field            byte order     value
//   0       4     lengthField      little-endian  n + 14
//   4       4     rcvTime          little-endian  arrival time
//   8       2     header word      little-endian  22 (bytes 0x16 0x00)
//   10      2     rtpSeqNo         big-endian     sequence number
//   12      4     rtpTs            big-endian     timestamp
//   16      4     SSRC             -              0
//   20      2     sync word        little-endian  0x6B21 (bytes 0x21 0x6B)
//   22      2     n                little-endian  word count
//   24      2*n   data words       as read        the frame's input bytes
//
// Bytes 8 to 19 are the RTP header of the frame's packet; bytes 20 onward are
// the frame exactly as it stood in the G.192 input.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/file_handle.h"
#include "common/types.h"
#include "output/file_space.h"

namespace rtpsim {

inline constexpr std::size_t kRtpG192RecordHeadSize = 24;

// The size of the record of a frame of `n` words.
inline constexpr std::size_t rtpG192RecordSize(std::uint16_t n) {
  return kRtpG192RecordHeadSize + 2 * std::size_t{n};
}

// The first header word of every record: 22.
inline constexpr std::uint16_t kRtpHeaderWord = 22;

// Writes the record of `record` at `p`, which has room for it, and returns
// the end of the record.
inline std::uint8_t* putRtpG192Record(const RtpFrameRecord& record, std::uint8_t* p) {
  const std::uint16_t n = record.frame->n;
  if constexpr (std::endian::native == std::endian::little) {
    // The head as three words, each stored at once.
    const std::uint64_t first = (std::uint64_t{n} + 14) | std::uint64_t{record.rcvTime} << 32;
    const std::uint32_t seq = record.rtpSeqNo;
    const std::uint32_t ts = record.rtpTs;
    const std::uint32_t seqBigEndian = (seq >> 8 | seq << 8) & 0xFFFF;
    const std::uint32_t tsBigEndian =
        ts >> 24 | (ts >> 8 & 0xFF00) | (ts << 8 & 0xFF0000) | ts << 24;
    const std::uint64_t second = std::uint64_t{kRtpHeaderWord} | std::uint64_t{seqBigEndian} << 16 |
                                 std::uint64_t{tsBigEndian} << 32;
    const std::uint64_t third = std::uint64_t{kG192SyncWord} << 32 | std::uint64_t{n} << 48;
    std::memcpy(p, &first, 8);
    std::memcpy(p + 8, &second, 8);
    std::memcpy(p + 16, &third, 8);
  } else {
    storeLe32(p, std::uint32_t{n} + 14);
    storeLe32(p + 4, record.rcvTime);
    storeLe16(p + 8, kRtpHeaderWord);
    storeBe16(p + 10, record.rtpSeqNo);
    storeBe32(p + 12, record.rtpTs);
    storeLe32(p + 16, 0);
    storeLe16(p + 20, kG192SyncWord);
    storeLe16(p + 22, n);
  }
  std::uint8_t* const words = p + kRtpG192RecordHeadSize;
  const std::size_t size = 2 * std::size_t{n};
  if (size >= 8 && size <= 16) {
    // Short frames, common in some streams, without a call: two moves of
    // eight bytes that meet or overlap.
    std::memcpy(words, record.frame->words, 8);
    std::memcpy(words + size - 8, record.frame->words + size - 8, 8);
  } else if (size != 0) {
    std::memcpy(words, record.frame->words, size);
  }
  return words + size;
}

// Appends the record of `record` to `out`.
void appendRtpG192Record(const RtpFrameRecord& record, std::vector<std::uint8_t>& out);

// A packet file being written: records are collected in a block and handed
// to the file whenever the block is full.
struct RtpG192Writer {
  FileHandle file;
  std::string path;
  std::vector<std::uint8_t> block;
  std::size_t used = 0;
  bool written = true;  // every block so far reached the file whole
  FileRoom room;        // set aside in the file system ahead of the writes

  RtpG192Writer() = default;
  RtpG192Writer(const RtpG192Writer&) = delete;
  RtpG192Writer& operator=(const RtpG192Writer&) = delete;
  // A file left unclosed, by a run that failed, keeps what was written and
  // gives back the room set aside past it.
  ~RtpG192Writer();
};

// Creates (or truncates) the file at `path`; its memory is taken before the
// file is created. `expectedSize`, the size the file will have, is set aside
// in the file system where it can be (see output/file_space.h). On failure
// returns false with the message in `message`.
bool openRtpG192Writer(RtpG192Writer& writer, const std::string& path, std::string& message,
                       std::uint64_t expectedSize = 0);

// Starts a packet file on a stream the caller opened (a memory stream in
// tests), which closeRtpG192Writer closes; `path` names it in messages.
void attachRtpG192Writer(RtpG192Writer& writer, std::FILE* file, const std::string& path);

// Records are collected into blocks of about this size before they are
// written. Blocks of 512 KiB made a one-hour run 3 % faster than blocks of
// 256 KiB, and larger ones no faster still.
inline constexpr std::size_t kRtpG192BlockSize = std::size_t{1} << 19;

// Hands the first kRtpG192BlockSize bytes of a block that holds at least
// as many to the file.
void writeRtpG192Block(RtpG192Writer& writer);

// A run of records being put into a writer's block, in a local object of
// the caller's: as far as the compiler can tell, any byte of a record
// stored could be one of the writer's own fields, which it would read back
// from memory after every record; a local whose address is never taken
// cannot be one.
struct RtpG192Records {
  RtpG192Writer* writer = nullptr;
  std::uint8_t* next = nullptr;  // where the next record goes
  std::uint8_t* full = nullptr;  // a record that ends here or later fills the block
};

inline RtpG192Records startRtpG192Records(RtpG192Writer& writer) {
  return RtpG192Records{&writer, writer.block.data() + writer.used,
                        writer.block.data() + kRtpG192BlockSize};
}

// Ends the run of `records`, whose position goes back into its writer.
inline void endRtpG192Records(const RtpG192Records& records) {
  records.writer->used = static_cast<std::size_t>(records.next - records.writer->block.data());
}

inline void addRtpG192Record(RtpG192Records& records, const RtpFrameRecord& record) {
  records.next = putRtpG192Record(record, records.next);
  if (records.next >= records.full) [[unlikely]] {
    endRtpG192Records(records);
    writeRtpG192Block(*records.writer);
    records = startRtpG192Records(*records.writer);
  }
}

// Appends one record outside a run of them.
inline void addRtpG192Record(RtpG192Writer& writer, const RtpFrameRecord& record) {
  RtpG192Records records = startRtpG192Records(writer);
  addRtpG192Record(records, record);
  endRtpG192Records(records);
}

// Writes what is left and closes the file. Returns false with the message in
// `message` when any part of the file failed to reach it.
bool closeRtpG192Writer(RtpG192Writer& writer, std::string& message);

// Creates (or truncates) the file at `path` and writes one record per entry
// of `records`, in list order. On failure returns false with the message in
// `message`; a partly written file stays.
bool writeRtpG192Bitstream(const std::vector<RtpFrameRecord>& records, const std::string& path,
                           std::string& message);

}  // namespace rtpsim
