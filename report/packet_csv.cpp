#include "report/packet_csv.h"

#include <sys/stat.h>

#include <cstring>

#include "base/output_file.h"
#include "report/spill_file.h"

namespace rtpsim::report {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// Writes the decimal digits of `value` (a minus sign first when negative)
// at `out`; returns the end.
char* putNumber(char* out, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[20];
  char* d = digits + sizeof digits;
  do {
    *--d = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const auto length = static_cast<std::size_t>(digits + sizeof digits - d);
  std::memcpy(out, d, length);
  return out + length;
}

// Whether `path` is written in place of a temporary file renamed over it.
bool writtenStraight(const std::string& path) {
  struct stat st {};
  return path == "-" || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
}

}  // namespace

void appendPacketCsvRow(std::string& out, const TracePacket& p) {
  char row[96];
  char* at = putNumber(row, p.seq);
  *at++ = ',';
  at = putNumber(at, p.sendTime);
  *at++ = ',';
  if (p.lost) {
    std::memcpy(at, ",,1,0\n", 6);
    at += 6;
  } else {
    at = putNumber(at, p.sendTime + p.delay);
    *at++ = ',';
    at = putNumber(at, p.delay);
    std::memcpy(at, p.reordered ? ",0,1\n" : ",0,0\n", 5);
    at += 5;
  }
  out.append(row, static_cast<std::size_t>(at - row));
}

struct PacketCsvWriter::State {
  std::string path;
  bool straight = false;
  OutputFile file;  // when not straight
  SpillFile copy;   // when straight
  std::string rows;
  std::string failure;  // the first message of a failure, kept for commit

  void flush() {
    if (!failure.empty()) {
      rows.clear();
      return;
    }
    if (straight) {
      copy.append(rows.data(), rows.size(), failure);
    } else {
      file.write(std::string_view(rows), failure);
    }
    rows.clear();
  }

  void start() {
    failure.clear();
    rows.assign(kPacketCsvHeader);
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
  State& s = *state_;
  appendPacketCsvRow(s.rows, packet);
  if (s.rows.size() >= kFlushAt) {
    s.flush();
  }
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
