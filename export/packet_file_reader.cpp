/*
 * Turns the bytes of an RTP/G.192 packet file into records by two routes. In memory,
 * readPacketFile gathers the bytes while walking from head to head, and parsePacketFile then walks
 * them again, now also asking that each record be whole. Streaming, PacketFileReader slides a
 * window, at_ to end_, over one fixed buffer and hands out runs of whole records from it. Both
 * routes take a record's size from its head and word their faults through the same helpers, so
 * their messages agree.
 */
#include "export/packet_file_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/error_message.h"
#include "base/input_file.h"
#include "common/types.h"
#include "output/packet_file_format.h"

namespace rtpsim {

namespace {

constexpr std::size_t kRecordHeadSize = kRtpG192RecordHeadSize;
constexpr std::uint16_t kHeaderWord = kRtpHeaderWord;
constexpr std::uint32_t kLengthFieldExtra = kRtpG192LengthExtra;

std::string recordName(std::size_t index, std::uint64_t offset) {
  return "record " + std::to_string(index + 1) + " at byte offset " + std::to_string(offset) + ": ";
}

}  // namespace

std::size_t checkRecordHead(std::span<const std::uint8_t> bytes, std::size_t index,
                            std::size_t offset, std::string& message) {
  // `offset` must not lie past the end of `bytes`, or subspan is undefined; at the very end the
  // span is empty and is reported as cut short.
  return checkRecordHeadAt(bytes.subspan(offset), index, offset, message);
}

std::size_t checkRecordHeadAt(std::span<const std::uint8_t> record, std::size_t index,
                              std::uint64_t offset, std::string& message) {
  const std::size_t left = record.size();
  const std::uint8_t* p = record.data();
  // Zero can stand for a fault because a good record is at least its head long.
  const auto fail = [&](const std::string& fault) {
    message = recordName(index, offset) + fault;
    return std::size_t{0};
  };
  // Has to come first: the loads below reach up to byte 23 without looking at the size again.
  if (left < kRecordHeadSize) {
    return fail("cut short: " + std::to_string(left) + " of the " +
                std::to_string(kRecordHeadSize) + " bytes of its head");
  }
  const std::uint16_t headerWord = loadLe16(p + 8);
  if (headerWord != kHeaderWord) {
    return fail("header word is " + std::to_string(headerWord) + ", not 22");
  }
  const std::uint16_t syncWord = loadLe16(p + 20);
  if (syncWord != kG192SyncWord) {
    char text[7];
    std::snprintf(text, sizeof text, "0x%04X", unsigned{syncWord});
    return fail(std::string("sync word is ") + text + ", not 0x6B21");
  }
  const std::uint32_t lengthField = loadLe32(p);
  const std::uint16_t n = loadLe16(p + 22);
  // Added in 32 bits, so the largest count, 65535, gives 65549 and does not wrap. With 80 words
  // the field must be 94, and the record is 24 + 160 = 184 bytes.
  if (lengthField != std::uint32_t{n} + kLengthFieldExtra) {
    return fail("length field is " + std::to_string(lengthField) + ", not the word count " +
                std::to_string(n) + " plus 14");
  }
  return kRecordHeadSize + 2 * std::size_t{n};
}

PacketFileRecord decodeRecord(std::span<const std::uint8_t> record, std::size_t size) {
  const std::uint8_t* p = record.data();
  PacketFileRecord decoded;
  // The arrival time is little-endian, but the sequence number and timestamp stand in network
  // order, hence the two kinds of load.
  decoded.rcvTime = loadLe32(p + 4);
  decoded.rtpSeqNo = loadBe16(p + 10);
  decoded.rtpTs = loadBe32(p + 12);
  // The frame starts at the sync word, inside the checked head, so a record of 184 bytes gives a
  // frame of 164: sync word, word count and 80 words.
  decoded.frame = record.subspan(20, size - 20);
  return decoded;
}

std::string recordCutShort(std::size_t index, std::uint64_t offset, std::size_t left,
                           std::size_t size) {
  return recordName(index, offset) + "cut short: " + std::to_string(left) + " of its " +
         std::to_string(size) + " bytes";
}

std::string malformedPacketFile(const std::string& path, const std::string& fault) {
  return fileFault("malformed packet file", displayPath(path, true), fault);
}

bool parsePacketFile(std::span<const std::uint8_t> bytes, std::vector<PacketFileRecord>& records,
                     std::string& message) {
  records.clear();
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // The number of records stored so far is also the index of this one, which the messages need.
    const std::size_t size = checkRecordHead(bytes, records.size(), offset, message);
    if (size == 0) {
      return false;
    }
    const std::size_t left = bytes.size() - offset;
    if (left < size) {
      message = recordCutShort(records.size(), offset, left, size);
      return false;
    }
    const PacketFileRecord record = decodeRecord(bytes.subspan(offset), size);
    records.push_back(record);
    offset += size;
  }
  return true;
}

bool readPacketFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                    std::string& message) {
  bytes.clear();
  FileHandle file;
  if (!openInput(path, "packet file", file, message)) {
    return false;
  }
  // Each record's head is checked as soon as it is in, so that a file that
  // is wrong from its first bytes fails at once, however long it is.
  std::size_t checked = 0;
  std::size_t index = 0;
  std::uint8_t block[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file.get())) != 0) {
    bytes.insert(bytes.end(), block, block + got);
    // `checked` runs ahead of the data when a body is not all in: after a head promising 184 bytes
    // with 100 read, it is 184. The first test then keeps the unsigned subtraction from wrapping.
    // A file that ends inside a record still returns true here; parsePacketFile reports the short
    // one.
    while (checked <= bytes.size() && bytes.size() - checked >= kRecordHeadSize) {
      const std::size_t size = checkRecordHead(bytes, index, checked, message);
      if (size == 0) {
        message = malformedPacketFile(path, message);
        return false;
      }
      checked += size;
      ++index;
    }
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(file.get()) != 0) {
    message = fileFault("cannot read packet file", displayPath(path, true), errno);
    return false;
  }
  return true;
}

// refill reads no further than kBufferSize, so the kReadRoom bytes behind it keep reads past the
// last record inside the buffer.
PacketFileReader::PacketFileReader(std::FILE* file, std::string path)
    : file_(file), path_(std::move(path)), buffer_(kBufferSize + kReadRoom) {}

// Moving the bytes invalidates spans handed out earlier. `wanted` must not exceed kBufferSize: a
// full buffer would make fread return 0, which is taken for the end of the file. True does not
// promise `wanted` bytes, so callers compare end_ - at_ again.
bool PacketFileReader::refill(std::size_t wanted, std::string& message) {
  // What is left of the buffer moves to its front: less than one record.
  std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
  end_ -= at_;
  at_ = 0;
  while (end_ < wanted && !atEof_) {
    const std::size_t got = std::fread(buffer_.data() + end_, 1, kBufferSize - end_, file_);
    end_ += got;
    if (got == 0) {
      if (std::ferror(file_) != 0) {
        message = fileFault("cannot read packet file", displayPath(path_, true), errno);
        return false;
      }
      atEof_ = true;
    }
  }
  return true;
}

PacketFileReader::Next PacketFileReader::next(PacketFileRecord& record, std::string& message) {
  std::span<const std::uint8_t> bytes;
  std::size_t count = 0;
  // With a limit of one, `bytes` is exactly one record and its size is the record's.
  const Next next = this->next(bytes, count, message, 1);
  if (next == Next::record) {
    record = decodeRecord(bytes, bytes.size());
  }
  return next;
}

PacketFileReader::Next PacketFileReader::next(std::span<const std::uint8_t>& bytes,
                                              std::size_t& count, std::string& message) {
  return next(bytes, count, message, std::numeric_limits<std::size_t>::max());
}

PacketFileReader::Next PacketFileReader::next(std::span<const std::uint8_t>& bytes,
                                              std::size_t& count, std::string& message,
                                              std::size_t most) {
  count = 0;
  // The records whole in the buffer with a good head, as checkRecordHeadAt
  // would find it, without its messages at hand; the cursor in locals.
  const std::uint8_t* const base = buffer_.data();
  const std::size_t start = at_;
  std::size_t at = at_;
  const std::size_t end = end_;
  // Stops without a message at a bad head or a record not yet whole. With three whole records and
  // 100 bytes of a fourth, this call returns three; the next finds none here, refills below and
  // returns the fourth alone.
  while (count < most && end - at >= kRecordHeadSize) {
    const std::uint8_t* p = base + at;
    const std::uint16_t n = loadLe16(p + 22);
    const std::size_t size = kRecordHeadSize + 2 * std::size_t{n};
    if (loadLe16(p + 8) != kHeaderWord || loadLe16(p + 20) != kG192SyncWord ||
        loadLe32(p) != n + kLengthFieldExtra || end - at < size) {
      break;
    }
    ++count;
    at += size;
  }
  if (count > 0) {
    bytes = std::span(base + start, at - start);
    offset_ += at - start;
    records_ += count;
    at_ = at;
    return Next::record;
  }
  // One record the way that names every fault, after a refill.
  if (!fill(kRecordHeadSize, message)) {
    return Next::failed;
  }
  // Nothing left means the file ended between records; 1 to 23 bytes left fail the size test below
  // and are reported as cut short.
  if (end_ == at_) {
    return Next::end;
  }
  const std::uint8_t* p = buffer_.data() + at_;
  std::size_t size = 0;
  if (end_ - at_ >= kRecordHeadSize && loadLe16(p + 8) == kHeaderWord &&
      loadLe16(p + 20) == kG192SyncWord && loadLe32(p) == loadLe16(p + 22) + kLengthFieldExtra) {
    size = kRecordHeadSize + 2 * std::size_t{loadLe16(p + 22)};
  } else {
    // Called only for its message: the test above failed on one of the same conditions.
    checkRecordHeadAt(std::span(p, end_ - at_), records_, offset_, message);
    message = malformedPacketFile(path_, message);
    return Next::failed;
  }
  // The head is good, so now the body is fetched; this may move the record, which is why its
  // address is taken afresh from at_ afterwards.
  if (!fill(size, message)) {
    return Next::failed;
  }
  if (end_ - at_ < size) {
    message = malformedPacketFile(path_, recordCutShort(records_, offset_, end_ - at_, size));
    return Next::failed;
  }
  bytes = std::span(buffer_.data() + at_, size);
  count = 1;
  at_ += size;
  offset_ += size;
  ++records_;
  return Next::record;
}

}  // namespace rtpsim
