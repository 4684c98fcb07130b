// One CSV row per packet sent, for spreadsheets and plotting tools:
//   seq,sendTime,arrivalTime,delay,lost,reordered
// in sending order. Times are in the trace's unit and keep counting past the
// 32-bit wrap of the clock (arrivalTime is sendTime plus delay); arrivalTime
// and delay are empty for a lost packet; lost and reordered are 0 or 1.
// Lines end in LF.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "report/trace_packets.h"

namespace rtpsim::report {

inline constexpr std::string_view kPacketCsvHeader =
    "seq,sendTime,arrivalTime,delay,lost,reordered\n";

// Appends the row of `packet` to `out`.
void appendPacketCsvRow(std::string& out, const TracePacket& packet);

// The rows written as the packets come. A regular file (or a name where
// nothing is yet) takes them in the temporary file of base/output_file.h;
// anything else, standard output included, is written only at commit, from
// a copy put aside (spill_file.h), so that nothing reaches it before the
// trace has been read to its end.
class PacketCsvWriter {
 public:
  PacketCsvWriter();
  ~PacketCsvWriter();
  PacketCsvWriter(const PacketCsvWriter&) = delete;
  PacketCsvWriter& operator=(const PacketCsvWriter&) = delete;

  // Prepares writing to `path` ("-": standard output). A failure to create
  // the file is kept and reported by commit, after the trace.
  void open(const std::string& path);

  // Adds the next row; a failure is kept and reported by commit.
  void add(const TracePacket& packet);
  // Adds the rows of `packets`, in order.
  void add(std::span<const TracePacket> packets);

  // Drops every row written, to start again.
  void restart();

  // Writes what remains and puts the file in place. On failure returns
  // false with the message ("cannot create CSV file: ...", "cannot write
  // CSV file: ...", or that of the temporary file).
  bool commit(std::string& message);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rtpsim::report
