#include "output/rtp_g192_writer.h"

#include <cstdio>
#include <cstring>

namespace rtpsim {

void appendRtpG192Record(const RtpFrameRecord& record, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + rtpG192RecordSize(record.frame->n));
  putRtpG192Record(record, out.data() + start);
}

namespace {

// The block is filled in place, record after record, and written out
// whenever it is full; it has room for one largest record past its size.
void allocateBlock(RtpG192Writer& writer) {
  writer.block.resize(kRtpG192BlockSize + rtpG192RecordSize(kMaxG192Words));
}

bool writeBytes(RtpG192Writer& writer, std::size_t size) {
  makeFileRoom(writer.room, size);
  return std::fwrite(writer.block.data(), 1, size, writer.file.get()) == size;
}

}  // namespace

RtpG192Writer::~RtpG192Writer() {
  if (file != nullptr) {
    releaseFileRoom(room);
  }
}

void writeRtpG192Block(RtpG192Writer& writer) {
  // Whole blocks only, so that every write starts at a multiple of the
  // block size in the file, where the system can take large pages for it;
  // the bytes past the block move to its front.
  const std::size_t rest = writer.used - kRtpG192BlockSize;
  writer.written = writeBytes(writer, kRtpG192BlockSize) && writer.written;
  std::memmove(writer.block.data(), writer.block.data() + kRtpG192BlockSize, rest);
  writer.used = rest;
}

void attachRtpG192Writer(RtpG192Writer& writer, std::FILE* file, const std::string& path) {
  allocateBlock(writer);
  writer.file.reset(file);
  writer.path = path;
  writer.used = 0;
  writer.written = true;
  releaseFileRoom(writer.room);
}

bool openRtpG192Writer(RtpG192Writer& writer, const std::string& path, std::string& message,
                       std::uint64_t expectedSize) {
  allocateBlock(writer);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    message = "Failed to open RTP/G.192 output bitstream: " + path + "\n";
    return false;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  attachRtpG192Writer(writer, file, path);
  writer.room = startFileRoom(file, expectedSize);
  return true;
}

bool closeRtpG192Writer(RtpG192Writer& writer, std::string& message) {
  if (writer.used != 0) {
    writer.written = writeBytes(writer, writer.used) && writer.written;
    writer.used = 0;
  }
  releaseFileRoom(writer.room);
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
  std::uint64_t size = 0;
  for (const RtpFrameRecord& record : records) {
    size += rtpG192RecordSize(record.frame->n);
  }
  RtpG192Writer writer;
  if (!openRtpG192Writer(writer, path, message, size)) {
    return false;
  }
  RtpG192Records run = startRtpG192Records(writer);
  for (const RtpFrameRecord& record : records) {
    addRtpG192Record(run, record);
  }
  endRtpG192Records(run);
  return closeRtpG192Writer(writer, message);
}

}  // namespace rtpsim
