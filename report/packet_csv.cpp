#include "report/packet_csv.h"

#include <sys/stat.h>

#include <cstring>

#include "base/output_file.h"
#include "report/packet_csv_internal.h"
#include "report/spill_file.h"

namespace rtpsim::report {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// The row of `p` at `out` (at most kLongestRow bytes, and room for a word
// past them); returns its end.
constexpr std::size_t kLongestRow = 96;
char* putRow(char* out, const TracePacket& p, detail::RowHeads& heads) {
  char* at = detail::putWithHead(out, p.seq, heads.seq);
  *at++ = ',';
  at = detail::putWithHead(at, p.sendTime, heads.sendTime);
  *at++ = ',';
  if (p.lost) {
    std::memcpy(at, ",,1,0\n", 6);
    return at + 6;
  }
  at = detail::putWithHead(at, p.sendTime + p.delay, heads.arrivalTime);
  *at++ = ',';
  at = p.delay >= 0 && p.delay < 10000 ? detail::putSmall(at, static_cast<std::uint32_t>(p.delay))
                                       : detail::putNumber(at, p.delay);
  std::memcpy(at, p.reordered ? ",0,1\n" : ",0,0\n", 5);
  return at + 5;
}

// Whether `path` is written in place of a temporary file renamed over it.
bool writtenStraight(const std::string& path) {
  struct stat st {};
  return path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
}

}  // namespace

void appendPacketCsvRow(std::string& out, const TracePacket& p) {
  char row[kLongestRow];
  detail::RowHeads heads;
  out.append(row, static_cast<std::size_t>(putRow(row, p, heads) - row));
}

struct PacketCsvWriter::State {
  std::string path;
  bool straight = false;
  OutputFile file;  // when not straight
  SpillFile copy;   // when straight
  // The rows not yet written: the first `used` bytes of a block of
  // kFlushAt and room for one more row.
  std::string rows = std::string(kFlushAt + kLongestRow, '\0');
  std::size_t used = 0;
  detail::RowHeads heads;
  std::string failure;  // the first message of a failure, kept for commit

  void flush() {
    if (failure.empty()) {
      const std::string_view block(rows.data(), used);
      if (straight) {
        copy.append(block.data(), block.size(), failure);
      } else {
        file.write(block, failure);
      }
    }
    used = 0;
  }

  void start() {
    failure.clear();
    kPacketCsvHeader.copy(rows.data(), kPacketCsvHeader.size());
    used = kPacketCsvHeader.size();
    if (straight) {
      copy.clear();
    } else {
      file.discard();
      file.open(path, "CSV file", failure);
    }
  }
};

PacketCsvWriter::PacketCsvWriter() : state_(std::make_unique<State>()) {}
PacketCsvWriter::~PacketCsvWriter() = default;

void PacketCsvWriter::open(const std::string& path) {
  State& s = *state_;
  s.path = path;
  s.straight = writtenStraight(path);
  s.start();
}

void PacketCsvWriter::add(const TracePacket& packet) {
  add(std::span(&packet, 1));
}

void PacketCsvWriter::add(std::span<const TracePacket> packets) {
  State& s = *state_;
  // The cursor and heads in locals while the rows are stored (the
  // aliasing rule).
  char* const start = s.rows.data();
  char* at = start + s.used;
  detail::RowHeads heads = s.heads;
  for (const TracePacket& packet : packets) {
    at = putRow(at, packet, heads);
    if (static_cast<std::size_t>(at - start) >= kFlushAt) [[unlikely]] {
      s.used = static_cast<std::size_t>(at - start);
      s.flush();
      at = start;
    }
  }
  s.used = static_cast<std::size_t>(at - start);
  s.heads = heads;
}

void PacketCsvWriter::restart() {
  state_->start();
}

bool PacketCsvWriter::commit(std::string& message) {
  State& s = *state_;
  s.flush();
  if (!s.failure.empty()) {
    message = s.failure;
    s.file.discard();
    return false;
  }
  if (!s.straight) {
    return s.file.commit(message);
  }
  OutputFile out;
  if (!out.open(s.path, "CSV file", message)) {
    return false;
  }
  char block[1 << 16];
  std::uint64_t offset = 0;
  while (true) {
    std::size_t got = 0;
    if (!s.copy.read(offset, block, sizeof block, got, message)) {
      out.discard();
      return false;
    }
    if (got == 0) {
      break;
    }
    offset += got;
    if (!out.write(std::string_view(block, got), message)) {
      return false;
    }
  }
  return out.commit(message);
}

}  // namespace rtpsim::report
