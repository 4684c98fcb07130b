// The packet file of the run, read one record at a time alongside the
// trace: the frames that arrived, in arrival order, each of which must be
// the trace's arrival of the same place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "playout/playout_trace.h"

namespace rtpsim::playout {

class PacketRecords {
 public:
  // Opens `path` ("-": standard input); `traceName` is the trace's path for
  // messages. Fails with "cannot open packet file: PATH: REASON".
  bool open(const std::string& path, const std::string& traceName, std::string& message);

  // Reads the next record, which must be that of `frame`, the trace's next
  // arrival: the same rtpSeqNo, rtpTs and rcvTime, and a word count whose
  // eighth is its size. Returns true with its G.192 frame (sync word, word
  // count, words) in `bytes`; otherwise false with one of
  //   "malformed packet file: PATH: record N at byte offset O: FAULT",
  //   "cannot read packet file: PATH: REASON",
  //   "packet file does not belong to the trace: PATH: ..." (naming both).
  bool take(const SentFrame& frame, std::vector<std::uint8_t>& bytes, std::string& message);

  // After the trace's last arrival: the file must end there.
  bool finish(std::string& message);

 private:
  struct Record {
    std::uint32_t rcvTime = 0;
    std::uint16_t rtpSeqNo = 0;
    std::uint32_t rtpTs = 0;
    std::uint16_t words = 0;
  };
  enum class Step { record, end, fault };

  // Reads the next record into `record` and its frame into `bytes`: the
  // one place that reads the file.
  Step read(Record& record, std::vector<std::uint8_t>& bytes, std::string& message);

  std::string mismatch(const std::string& reason) const;

  FileHandle file_;
  std::string path_;
  std::string name_;
  std::string traceName_;
  std::uint64_t index_ = 0;   // records read
  std::uint64_t offset_ = 0;  // bytes read
};

}  // namespace rtpsim::playout
