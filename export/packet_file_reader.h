// Reading an RTP/G.192 packet file (the layout of
// output/packet_file_format.h) back into its records: all at once, with
// every record checked before any is used, or one record at a time as the
// file is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace rtpsim {

// One record of a packet file. `frame` is the frame in its G.192 layout
// (sync word, word count, words), pointing into the bytes that were parsed.
struct PacketFileRecord {
  std::uint32_t rcvTime = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  std::span<const std::uint8_t> frame;
};

// Splits `bytes` into records. On a malformed record returns false with one
// line in `message` (no newline) naming the record (counted from 1), its
// byte offset and the fault; `records` then holds the records before it.
bool parsePacketFile(std::span<const std::uint8_t> bytes, std::vector<PacketFileRecord>& records,
                     std::string& message);

// Checks the head of the record at `offset` (counted from 0 as `index`):
// returns the record's whole size, or 0 with the fault in `message`.
std::size_t checkRecordHead(std::span<const std::uint8_t> bytes, std::size_t index,
                            std::size_t offset, std::string& message);

// The same for a record read in pieces: `record` starts at its head and
// holds its head at least, or what is left of the file; the record lies
// at byte `offset` of the file.
std::size_t checkRecordHeadAt(std::span<const std::uint8_t> record, std::size_t index,
                              std::uint64_t offset, std::string& message);

// The record whose head checkRecordHeadAt found good and whose `size`
// bytes `record` holds; its frame points into `record`.
PacketFileRecord decodeRecord(std::span<const std::uint8_t> record, std::size_t size);

// The fault of a record at byte `offset` that the file ends inside of,
// `left` of its `size` bytes there.
std::string recordCutShort(std::size_t index, std::uint64_t offset, std::size_t left,
                           std::size_t size);

// "malformed packet file: PATH: FAULT".
std::string malformedPacketFile(const std::string& path, const std::string& fault);

// Reads the whole file at `path` ("-": standard input) into `bytes`,
// checking each record's head as it comes in. On failure returns false with
// one line in `message` (no newline): the file cannot be opened or read, or
// a record's head is malformed.
bool readPacketFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                    std::string& message);

// Reads the records of an open packet file one at a time, from where the
// file stands, through one buffer of 1 MiB: memory stays the same however
// long the file is. Each record's head is checked as soon as it is in, so
// that a file that is wrong from its first bytes fails at once (a pipe that
// stays open, /dev/zero). The messages are those of readPacketFile and
// parsePacketFile, with byte offsets counted from where reading started.
class PacketFileReader {
 public:
  enum class Next { record, end, failed };

  // `path` names the file in messages ("-": standard input). The file
  // stays open; the reader never closes it.
  PacketFileReader(std::FILE* file, std::string path);

  // The next record, whose `frame` points into the reader's buffer and
  // stays valid until the next call. end: the file ended after a whole
  // record (or was empty). failed: `message` holds "malformed packet file:
  // PATH: record N at byte offset X: FAULT" or "cannot read packet file:
  // PATH: REASON".
  Next next(PacketFileRecord& record, std::string& message);

  // As next, for many records at once: Next::record with the bytes of the
  // next `count` records (at least 1), their heads checked and each whole,
  // in the layout of output/packet_file_format.h, in `bytes`, valid until
  // the next call; a fault after them comes with the next call. At least
  // kReadRoom bytes past them may be read.
  Next next(std::span<const std::uint8_t>& bytes, std::size_t& count, std::string& message);
  static constexpr std::size_t kReadRoom = 64;

  // The records read so far.
  std::size_t records() const { return records_; }

 private:
  // More than the largest record, 24 + 2 x 65535 bytes.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Makes `wanted` bytes available from at_, unless the file ends first.
  bool fill(std::size_t wanted, std::string& message) {
    return end_ - at_ >= wanted || atEof_ || refill(wanted, message);
  }
  bool refill(std::size_t wanted, std::string& message);
  // The records up to `most` of them.
  Next next(std::span<const std::uint8_t>& bytes, std::size_t& count, std::string& message,
            std::size_t most);

  std::FILE* file_;
  std::string path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;   // the next record's first byte in buffer_
  std::size_t end_ = 0;  // one past the last byte read into buffer_
  bool atEof_ = false;
  std::size_t records_ = 0;
  std::uint64_t offset_ = 0;  // of the next record, in the file
};

}  // namespace rtpsim
