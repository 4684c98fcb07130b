#include "output/rtp_g192_writer.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"

namespace rtpsim {

namespace {

// Records are collected into blocks of about this size before they are
// written.
constexpr std::size_t kBlockSize = std::size_t{1} << 18;

constexpr std::uint16_t kHeaderWord = 22;

}  // namespace

std::uint8_t* putRtpG192Record(const RtpFrameRecord& record, std::uint8_t* p) {
  const std::uint16_t n = record.frame->n;
  storeLe32(p, std::uint32_t{n} + 14);
  storeLe32(p + 4, record.rcvTime);
  storeLe16(p + 8, kHeaderWord);
  storeBe16(p + 10, record.rtpSeqNo);
  storeBe32(p + 12, record.rtpTs);
  storeLe32(p + 16, 0);
  storeLe16(p + 20, kG192SyncWord);
  storeLe16(p + 22, n);
  if (n != 0) {
    std::memcpy(p + kRtpG192RecordHeadSize, record.frame->words, 2 * std::size_t{n});
  }
  return p + kRtpG192RecordHeadSize + 2 * std::size_t{n};
}

void appendRtpG192Record(const RtpFrameRecord& record, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + kRtpG192RecordHeadSize + 2 * std::size_t{record.frame->n});
  putRtpG192Record(record, out.data() + start);
}

namespace {

// The block is filled in place, record after record, and written out
// whenever it is full; it has room for one largest record past its size.
void allocateBlock(RtpG192Writer& writer) {
  writer.block.resize(kBlockSize + kRtpG192RecordHeadSize + 2 * std::size_t{kMaxG192Words});
}

void writeBlock(RtpG192Writer& writer) {
  if (writer.used != 0) {
    writer.written =
        std::fwrite(writer.block.data(), 1, writer.used, writer.file.get()) == writer.used &&
        writer.written;
    writer.used = 0;
  }
}

}  // namespace

void attachRtpG192Writer(RtpG192Writer& writer, std::FILE* file, const std::string& path) {
  allocateBlock(writer);
  writer.file.reset(file);
  writer.path = path;
  writer.used = 0;
  writer.written = true;
}

bool openRtpG192Writer(RtpG192Writer& writer, const std::string& path, std::string& message) {
  allocateBlock(writer);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    message = "Failed to open RTP/G.192 output bitstream: " + path + "\n";
    return false;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  attachRtpG192Writer(writer, file, path);
  return true;
}

void addRtpG192Record(RtpG192Writer& writer, const RtpFrameRecord& record) {
  std::uint8_t* const begin = writer.block.data();
  writer.used = static_cast<std::size_t>(putRtpG192Record(record, begin + writer.used) - begin);
  if (writer.used >= kBlockSize) {
    writeBlock(writer);
  }
}

bool closeRtpG192Writer(RtpG192Writer& writer, std::string& message) {
  writeBlock(writer);
  // A write that failed earlier is reported even when closing succeeds.
  const bool written = std::ferror(writer.file.get()) == 0 && writer.written;
  const bool closed = std::fclose(writer.file.release()) == 0;
  if (!written || !closed) {
    message = "Failed to write output file: " + writer.path + "\n";
    return false;
  }
  return true;
}

bool writeRtpG192Bitstream(const std::vector<RtpFrameRecord>& records, const std::string& path,
                           std::string& message) {
  RtpG192Writer writer;
  if (!openRtpG192Writer(writer, path, message)) {
    return false;
  }
  for (const RtpFrameRecord& record : records) {
    addRtpG192Record(writer, record);
  }
  return closeRtpG192Writer(writer, message);
}

}  // namespace rtpsim
