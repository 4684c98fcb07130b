// The packet file writer: the RTP/G.192 packet file
// (output/packet_file_format.h) of a run, one record per frame that
// arrived, in the order the records are given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "output/block_file.h"

namespace rtpsim {

// An open packet file; its records are collected in the file's block.
struct RtpG192Writer {
  BlockFile file;
};

// Creates the packet file for `path` (output/block_file.h); its memory is
// taken before the file is created. `expectedSize`, the size the file will have, is set aside
// in the file system where it can be. On failure returns false with the
// message in `message`.
bool openRtpG192Writer(RtpG192Writer& writer, const std::string& path, std::string& message,
                       std::uint64_t expectedSize = 0);

// Starts a packet file on a stream the caller opened (a memory stream),
// which closeRtpG192Writer closes; `path` names it in messages. Used by
// tests and the simulation fuzz target.
void attachRtpG192Writer(RtpG192Writer& writer, std::FILE* file, const std::string& path);

// Returns the size of the packet file of `records`.
std::uint64_t rtpG192FileSize(std::span<const RtpFrameRecord> records);

// Adds one record per entry of `records`, in order.
void addRtpG192Records(RtpG192Writer& writer, std::span<const RtpFrameRecord> records);

// Writes what is left and closes the file. Returns false with the message in
// `message` when any part of the file failed to reach it.
bool closeRtpG192Writer(RtpG192Writer& writer, std::string& message);

// Puts the closed file at its path, once the run has found it good. Returns
// false with the message in `message` when it cannot. A writer that goes
// unplaced leaves an older file at the path as it was, unless the packet
// file was written straight into it.
bool placeRtpG192Writer(RtpG192Writer& writer, std::string& message);

// Creates the file for `path`, writes one record per entry of `records`, in
// list order, and puts it in place. On failure returns false with the
// message in `message`.
bool writeRtpG192Bitstream(const std::vector<RtpFrameRecord>& records, const std::string& path,
                           std::string& message);

// Appends the record of `record` to `out`. Used by tests and the simulation
// fuzz target.
void appendRtpG192Record(const RtpFrameRecord& record, std::vector<std::uint8_t>& out);

}  // namespace rtpsim
