// Reading an RTP/G.192 packet file (the layout of
// output/packet_file_format.h) back into its records, with every record checked before any is
// used.
#pragma once

#include <cstdint>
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

// "malformed packet file: PATH: FAULT".
std::string malformedPacketFile(const std::string& path, const std::string& fault);

// Reads the whole file at `path` ("-": standard input) into `bytes`,
// checking each record's head as it comes in. On failure returns false with
// one line in `message` (no newline): the file cannot be opened or read, or
// a record's head is malformed.
bool readPacketFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                    std::string& message);

}  // namespace rtpsim
