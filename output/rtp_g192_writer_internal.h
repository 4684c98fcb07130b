// The packet file writer's fast path, for the loop of the second read
// (netsim/pipeline.cpp), which writes a record for each frame as it leaves
// the arrival order, and for writeRtpG192Bitstream.
//
// Idioms (each described in docs/fast_paths.md):
// - Whole words: a record's head is made as three 8-byte words in
//   registers and stored at once (so little-endian processors only); short
//   frames are copied as two 8-byte moves that meet or overlap, without a
//   call.
// - The aliasing rule: the position in the block lives in an
//   RtpG192Records, a local of the loop whose address is never taken: as
//   far as the compiler can tell, any byte of a record stored could be one
//   of the writer's own fields, which it would read back after every record.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/types.h"
#include "output/packet_file_format.h"
#include "output/rtp_g192_writer.h"

namespace rtpsim::detail {

// Writes the record of `record` at `p`, which has room for it. Returns the
// end of the record.
inline std::uint8_t* putRtpG192Record(const RtpFrameRecord& record, std::uint8_t* p) {
  const std::uint16_t n = record.frame->n;
  const std::uint64_t first =
      (std::uint64_t{n} + kRtpG192LengthExtra) | std::uint64_t{record.rcvTime} << 32;
  const std::uint32_t seq = record.rtpSeqNo;
  const std::uint32_t ts = record.rtpTs;
  const std::uint32_t seqBigEndian = (seq >> 8 | seq << 8) & 0xFFFF;
  const std::uint32_t tsBigEndian = ts >> 24 | (ts >> 8 & 0xFF00) | (ts << 8 & 0xFF0000) | ts << 24;
  const std::uint64_t second = std::uint64_t{kRtpHeaderWord} | std::uint64_t{seqBigEndian} << 16 |
                               std::uint64_t{tsBigEndian} << 32;
  const std::uint64_t third = std::uint64_t{kG192SyncWord} << 32 | std::uint64_t{n} << 48;
  std::memcpy(p, &first, 8);
  std::memcpy(p + 8, &second, 8);
  std::memcpy(p + 16, &third, 8);
  std::uint8_t* const words = p + kRtpG192RecordHeadSize;
  const std::size_t size = 2 * std::size_t{n};
  if (size >= 8 && size <= 16) {
    std::memcpy(words, record.frame->words, 8);
    std::memcpy(words + size - 8, record.frame->words + size - 8, 8);
  } else if (size != 0) {
    std::memcpy(words, record.frame->words, size);
  }
  return words + size;
}

// A run of records being put into a writer's block, in a local of the loop
// (the aliasing rule).
struct RtpG192Records {
  RtpG192Writer* writer = nullptr;
  std::uint8_t* next = nullptr;  // where the next record goes
  std::uint8_t* full = nullptr;  // a record that ends here or later fills the block
};

inline RtpG192Records startRtpG192Records(RtpG192Writer& writer) {
  std::uint8_t* const block = writer.file.block.data();
  return RtpG192Records{&writer, block + writer.file.used, block + kBlockFileSize};
}

// Ends the run of `records`: the block of its writer holds its records.
inline void endRtpG192Records(const RtpG192Records& records) {
  records.writer->file.used =
      static_cast<std::size_t>(records.next - records.writer->file.block.data());
}

inline void addRtpG192Record(RtpG192Records& records, const RtpFrameRecord& record) {
  records.next = putRtpG192Record(record, records.next);
  if (records.next >= records.full) [[unlikely]] {
    endRtpG192Records(records);
    writeBlock(records.writer->file);
    records = startRtpG192Records(*records.writer);
  }
}

}  // namespace rtpsim::detail
