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

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "common/types.h"

namespace rtpsim {

inline constexpr std::size_t kRtpG192RecordHeadSize = 24;

// Writes the record of `record` at `p`, which has room for it, and returns
// the end of the record.
std::uint8_t* putRtpG192Record(const RtpFrameRecord& record, std::uint8_t* p);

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

};

// Creates (or truncates) the file at `path`; its memory is taken before the
// file is created. On failure returns false with the message in `message`.
bool openRtpG192Writer(RtpG192Writer& writer, const std::string& path, std::string& message);

// Starts a packet file on a stream the caller opened (a memory stream in
// tests), which closeRtpG192Writer closes; `path` names it in messages.
void attachRtpG192Writer(RtpG192Writer& writer, std::FILE* file, const std::string& path);

void addRtpG192Record(RtpG192Writer& writer, const RtpFrameRecord& record);

// Writes what is left and closes the file. Returns false with the message in
// `message` when any part of the file failed to reach it.
bool closeRtpG192Writer(RtpG192Writer& writer, std::string& message);

// Creates (or truncates) the file at `path` and writes one record per entry
// of `records`, in list order. On failure returns false with the message in
// `message`; a partly written file stays.
bool writeRtpG192Bitstream(const std::vector<RtpFrameRecord>& records, const std::string& path,
                           std::string& message);

}  // namespace rtpsim
