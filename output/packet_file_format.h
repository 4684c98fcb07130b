// The RTP/G.192 packet file, as rtpsim writes it and rtpsim-export and
// rtpsim-play read it: the frames that arrived, in arrival order, with no
// file header. Each frame of n words is one record of 24 + 2*n bytes:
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
// Bytes 8 to 19 are the RTP header of the frame's packet; bytes 20 onward
// are the frame exactly as it stood in the G.192 input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtpsim {

// The bytes of a record before its data words.
inline constexpr std::size_t kRtpG192RecordHeadSize = 24;

// The first header word of every record.
inline constexpr std::uint16_t kRtpHeaderWord = 22;

// A record's lengthField is its word count plus this.
inline constexpr std::uint32_t kRtpG192LengthExtra = 14;

// Where the frame, in its G.192 layout, starts in a record.
inline constexpr std::size_t kRtpG192FrameOffset = 20;

// Returns the size of the record of a frame of `n` words.
inline constexpr std::size_t rtpG192RecordSize(std::uint16_t n) {
  return kRtpG192RecordHeadSize + 2 * std::size_t{n};
}

}  // namespace rtpsim
