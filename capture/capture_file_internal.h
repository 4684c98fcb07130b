// The speed trick of the capture reader, for its own files alone.
//
// Idiom:
//   - records read in blocks: libpcap reads each record of a classic pcap
//     with two calls of fread, each a copy out of the stream's buffer, which
//     cost as much as the rest of the reading. Once libpcap has read the
//     file header (and so judged the file), the records of a regular file
//     are read here instead, a large block at a time with pread(2), and
//     each frame is taken where it lies in the block. Only records that
//     libpcap would hand out unchanged are read so: a whole record no longer
//     than the snapshot length, in a file of version 2.4 or later (whose
//     lengths are never swapped), of microseconds or nanoseconds. At the
//     first other record, or the end of the file, the stream is set to that
//     record and libpcap reads on from there, so that a short, damaged or
//     growing file meets the same checks and messages as before.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace rtpsim::detail {

inline constexpr std::size_t kPcapRecordHeaderSize = 16;

// How the records of a pcap are laid out, from its file header.
struct PcapRecordLayout {
  bool swapped = false;       // written in the other byte order than the host's
  bool microseconds = false;  // the fraction of a second in µs, else in ns
  // The largest captured length libpcap hands out as the record holds it.
  std::uint32_t largestCapture = 0;
};

inline std::uint32_t recordField(const std::uint8_t* p, bool swapped) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return swapped ? __builtin_bswap32(v) : v;
}

// Reads the records of the regular file `fd` from offset `at` on, in
// blocks, handing each to `take(frame, cut, seconds, nanoseconds)` as
// libpcap would hand it out.
// Returns the offset of the first record not read: the end of the file, a
// record that libpcap must read itself, or where a read failed.
template <typename TakeFrame>
off_t readRecordsInBlocks(int fd, off_t at, const PcapRecordLayout& layout, TakeFrame&& take) {
  constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  static_assert(kBlockSize > kPcapRecordHeaderSize + 262144, "a whole record fits a block");
  std::vector<std::uint8_t> block(kBlockSize);
  std::size_t filled = 0;  // bytes of the block read, from offset `at` on
  std::size_t next = 0;    // the next record's place in the block
  // Moves the records not yet taken to the block's start and reads on
  // behind them; false when nothing more came.
  const auto refill = [&] {
    const std::size_t rest = filled - next;
    std::memmove(block.data(), block.data() + next, rest);
    at += static_cast<off_t>(next);
    filled = rest;
    next = 0;
    const ssize_t got =
        ::pread(fd, block.data() + filled, block.size() - filled, at + static_cast<off_t>(filled));
    if (got <= 0) {
      return false;
    }
    filled += static_cast<std::size_t>(got);
    return true;
  };
  for (;;) {
    if (filled - next < kPcapRecordHeaderSize && !refill()) {
      break;
    }
    if (filled - next < kPcapRecordHeaderSize) {
      continue;
    }
    const std::uint8_t* header = block.data() + next;
    const std::uint32_t captured = recordField(header + 8, layout.swapped);
    if (captured > layout.largestCapture) {
      break;
    }
    if (filled - next < kPcapRecordHeaderSize + captured) {
      if (!refill()) {
        break;
      }
      continue;
    }
    const std::uint32_t length = recordField(header + 12, layout.swapped);
    const std::uint32_t secondsField = recordField(header, layout.swapped);
    const std::uint32_t fractionField = recordField(header + 4, layout.swapped);
    // libpcap takes the time fields as signed numbers, but as unsigned
    // ones where it turns their bytes round.
    const std::int64_t seconds = layout.swapped
                                     ? std::int64_t{secondsField}
                                     : std::int64_t{static_cast<std::int32_t>(secondsField)};
    const std::int64_t fraction = layout.swapped
                                      ? std::int64_t{fractionField}
                                      : std::int64_t{static_cast<std::int32_t>(fractionField)};
    take(std::span<const std::uint8_t>(header + kPcapRecordHeaderSize, captured), captured < length,
         seconds, layout.microseconds ? fraction * 1000 : fraction);
    next += kPcapRecordHeaderSize + captured;
  }
  return at + static_cast<off_t>(next);
}

}  // namespace rtpsim::detail
