/*
 * Turns arrived frames into packet file records, gathered in the writer's block and handed on a
 * block at a time. A writer is opened or attached, given records over as many calls as needed,
 * closed, and then placed. Adding records reports no failure; a failed write shows when the writer
 * is closed.
 */
#include "output/rtp_g192_writer.h"

#include "output/rtp_g192_writer_internal.h"

namespace rtpsim {

namespace {

// The block has room for one largest record past its size.
constexpr std::size_t kSpill = rtpG192RecordSize(kMaxG192Words);

}  // namespace

void appendRtpG192Record(const RtpFrameRecord& record, std::vector<std::uint8_t>& out) {
  // Kept as an offset, since the resize may move the buffer.
  const std::size_t start = out.size();
  out.resize(start + rtpG192RecordSize(record.frame->n));
  detail::putRtpG192Record(record, out.data() + start);
}

void attachRtpG192Writer(RtpG192Writer& writer, std::FILE* file, const std::string& path) {
  attachBlockFile(writer.file, file, path, kSpill);
}

bool openRtpG192Writer(RtpG192Writer& writer, const std::string& path, std::string& message,
                       std::uint64_t expectedSize) {
  if (!openBlockFile(writer.file, path, kSpill, expectedSize)) {
    message = "Failed to open RTP/G.192 output bitstream: " + path + "\n";
    return false;
  }
  return true;
}

void addRtpG192Records(RtpG192Writer& writer, std::span<const RtpFrameRecord> records) {
  detail::RtpG192Records run = detail::startRtpG192Records(writer);
  for (const RtpFrameRecord& record : records) {
    detail::addRtpG192Record(run, record);
  }
  // Stores the run's position back in the writer; without it the next call would overwrite the
  // records added since the block was last written out.
  detail::endRtpG192Records(run);
}

namespace {

std::string writeFailed(const RtpG192Writer& writer) {
  return "Failed to write output file: " + writer.file.path + "\n";
}

}  // namespace

bool closeRtpG192Writer(RtpG192Writer& writer, std::string& message) {
  if (!closeBlockFile(writer.file)) {
    message = writeFailed(writer);
    return false;
  }
  return true;
}

bool placeRtpG192Writer(RtpG192Writer& writer, std::string& message) {
  if (!placeBlockFile(writer.file)) {
    message = writeFailed(writer);
    return false;
  }
  return true;
}

// Frames of 80 and 0 words give 184 + 24 = 208 bytes: an empty frame still takes a record head.
std::uint64_t rtpG192FileSize(std::span<const RtpFrameRecord> records) {
  std::uint64_t size = 0;
  for (const RtpFrameRecord& record : records) {
    size += rtpG192RecordSize(record.frame->n);
  }
  return size;
}

bool writeRtpG192Bitstream(const std::vector<RtpFrameRecord>& records, const std::string& path,
                           std::string& message) {
  RtpG192Writer writer;
  if (!openRtpG192Writer(writer, path, message, rtpG192FileSize(records))) {
    return false;
  }
  addRtpG192Records(writer, records);
  // A failed close skips the placing, so its message stands and an incomplete temporary file is
  // not renamed over the target.
  return closeRtpG192Writer(writer, message) && placeRtpG192Writer(writer, message);
}

}  // namespace rtpsim
