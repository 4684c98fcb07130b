/*
 * Reads a packet file record by record in step with a trace and stops at the first record that
 * differs from the arrival expected in its place. The file has to be opened first, then matched
 * once per arrival in trace order, then checked for its end. Matching and the end check share one
 * reader, which alone advances the record count and byte offset that the messages are built from.
 */
#include "playout/packet_records.h"

#include <cerrno>
#include <span>

#include "base/byte_order.h"
#include "base/error_message.h"
#include "base/input_file.h"
#include "export/packet_file_reader.h"

namespace rtpsim::playout {

namespace {

constexpr std::size_t kHeadSize = 24;
constexpr std::size_t kFrameOffset = 20;  // the G.192 frame starts at the sync word

std::string describe(std::uint16_t seq, std::uint32_t ts, std::uint32_t rcvTime,
                     std::uint32_t size) {
  return "rtpSeqNo " + std::to_string(seq) + ", rtpTs " + std::to_string(ts) + ", rcvTime " +
         std::to_string(rcvTime) + ", size " + std::to_string(size);
}

}  // namespace

bool PacketRecords::open(const std::string& path, const std::string& traceName,
                         std::string& message) {
  // The raw path is kept beside its display form because malformedPacketFile is given the former
  // and fileFault the latter.
  path_ = path;
  name_ = displayPath(path, true);
  traceName_ = displayPath(traceName, true);
  return openInput(path, "packet file", file_, message);
}

PacketRecords::Step PacketRecords::read(Record& record, std::vector<std::uint8_t>& bytes,
                                        std::string& message) {
  const auto readFault = [&] {
    // A failed read may leave errno at 0, and EIO then stands in as the reason.
    message = fileFault("cannot read packet file", name_, errno != 0 ? errno : EIO);
    return Step::fault;
  };
  // The head is checked by the packet file's own rules, on its bytes
  // alone; the fault then names the record's place in the file.
  const auto malformed = [&](const std::string& fault) {
    // The head is checked as if it began at offset 0, so that prefix is swapped for the real
    // place; a fault without the prefix passes unchanged.
    const std::string atStart = "record " + std::to_string(index_ + 1) + " at byte offset 0: ";
    const std::string place = "record " + std::to_string(index_ + 1) + " at byte offset " +
                              std::to_string(offset_) + ": ";
    message = malformedPacketFile(
        path_, fault.rfind(atStart, 0) == 0 ? place + fault.substr(atStart.size()) : fault);
    return Step::fault;
  };
  std::uint8_t head[kHeadSize];
  // Cleared so that a value left by an earlier call is not reported as the reason.
  errno = 0;
  const std::size_t got = std::fread(head, 1, kHeadSize, file_.get());
  if (got < kHeadSize && std::ferror(file_.get()) != 0) {
    return readFault();
  }
  // Only a file that stops exactly between records ends cleanly; 1 to 23 bytes go on to the head
  // check.
  if (got == 0) {
    return Step::end;
  }
  std::string fault;
  const std::size_t size =
      checkRecordHead(std::span<const std::uint8_t>(head, got), index_, 0, fault);
  if (size == 0) {
    return malformed(fault);
  }
  record.rcvTime = loadLe32(head + 4);
  record.rtpSeqNo = loadBe16(head + 10);
  record.rtpTs = loadBe32(head + 12);
  record.words = loadLe16(head + 22);
  // The last 4 bytes of the head already belong to the frame. For a size of 100 the frame has 80
  // bytes: 4 copied here and 76 read below.
  bytes.assign(head + kFrameOffset, head + kHeadSize);
  bytes.resize(size - kFrameOffset);
  const std::size_t wanted = size - kHeadSize;
  const std::size_t body =
      std::fread(bytes.data() + (kHeadSize - kFrameOffset), 1, wanted, file_.get());
  if (body < wanted) {
    if (std::ferror(file_.get()) != 0) {
      return readFault();
    }
    return malformed("record " + std::to_string(index_ + 1) +
                     " at byte offset 0: cut short: " + std::to_string(kHeadSize + body) +
                     " of its " + std::to_string(size) + " bytes");
  }
  // Advanced only after a whole record, so on a fault index_ + 1 and offset_ still name the record
  // that failed.
  ++index_;
  offset_ += size;
  return Step::record;
}

std::string PacketRecords::mismatch(const std::string& reason) const {
  return fileFault("packet file does not belong to the trace", name_, reason);
}

bool PacketRecords::take(const SentFrame& frame, std::vector<std::uint8_t>& bytes,
                         std::string& message) {
  // Taken before the read, which moves offset_ past the record; the expected text needs the old
  // index_ likewise.
  const std::uint64_t offset = offset_;
  Record record;
  const std::string expected = "arrival " + std::to_string(index_ + 1) + " of trace " + traceName_ +
                               " is frame " + std::to_string(frame.frameId) + ", " +
                               describe(frame.rtpSeqNo, frame.rtpTs, frame.rcvTime, frame.size);
  switch (read(record, bytes, message)) {
    case Step::fault:
      return false;
    case Step::end:
      message = mismatch("the file ends after " + std::to_string(index_) +
                         (index_ == 1 ? " record; " : " records; ") + expected);
      return false;
    case Step::record:
      break;
  }
  const std::uint32_t size = record.words / 8u;
  if (record.rtpSeqNo != frame.rtpSeqNo || record.rtpTs != frame.rtpTs ||
      record.rcvTime != frame.rcvTime || size != frame.size) {
    message = mismatch(
        "record " + std::to_string(index_) + " at byte offset " + std::to_string(offset) + " is " +
        describe(record.rtpSeqNo, record.rtpTs, record.rcvTime, size) + "; " + expected);
    return false;
  }
  return true;
}

bool PacketRecords::finish(std::string& message) {
  const std::uint64_t offset = offset_;
  Record record;
  std::vector<std::uint8_t> bytes;
  switch (read(record, bytes, message)) {
    case Step::fault:
      return false;
    case Step::end:
      return true;
    case Step::record:
      break;
  }
  // The read has counted the surplus record: after 5 arrivals index_ is 6, hence the 1 taken off.
  message = mismatch("record " + std::to_string(index_) + " at byte offset " +
                     std::to_string(offset) + " is past the last of the " +
                     std::to_string(index_ - 1) + " arrivals of trace " + traceName_);
  return false;
}

}  // namespace rtpsim::playout
