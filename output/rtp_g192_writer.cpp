#include "output/rtp_g192_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace rtpsim {

namespace {

// Records are collected into blocks of about this size before they are
// written.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

constexpr std::uint16_t kHeaderWord = 22;

void putLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

void putBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void putBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::uint8_t* putRtpG192Record(const RtpFrameRecord& record, std::uint8_t* p) {
  const std::uint16_t n = record.frame->n;
  putLe32(p, std::uint32_t{n} + 14);
  putLe32(p + 4, record.rcvTime);
  putLe16(p + 8, kHeaderWord);
  putBe16(p + 10, record.rtpSeqNo);
  putBe32(p + 12, record.rtpTs);
  putLe32(p + 16, 0);
  putLe16(p + 20, kG192SyncWord);
  putLe16(p + 22, n);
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

bool writeRtpG192Bitstream(const std::vector<RtpFrameRecord>& records, const std::string& path,
                           std::string& message) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    message = "Failed to open RTP/G.192 output bitstream: " + path + "\n";
    return false;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  // The block is filled in place, record after record, and written out
  // whenever it is full; it has room for one largest record past its size.
  std::vector<std::uint8_t> block(kBlockSize + kRtpG192RecordHeadSize +
                                  2 * std::size_t{kMaxG192Words});
  std::uint8_t* const begin = block.data();
  std::uint8_t* end = begin;
  bool written = true;
  const auto writeBlock = [&] {
    const auto used = static_cast<std::size_t>(end - begin);
    written = std::fwrite(begin, 1, used, file.get()) == used && written;
    end = begin;
  };
  for (const RtpFrameRecord& record : records) {
    end = putRtpG192Record(record, end);
    if (static_cast<std::size_t>(end - begin) >= kBlockSize) {
      writeBlock();
    }
  }
  if (end != begin) {
    writeBlock();
  }
  // A write that failed earlier is reported even when closing succeeds.
  written = std::ferror(file.get()) == 0 && written;
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    message = "Failed to write output file: " + path + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim
