#include "report/packet_csv.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>

#include "base/output_file.h"
#include "report/spill_file.h"

namespace rtpsim::report {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// The digit pairs 00 to 99, so that a number is written two digits a
// division.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `value` (a minus sign first when negative)
// at `out`, from its last digit back; returns the end.
char* putNumber(char* out, std::int64_t value) {
  std::uint64_t v = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    v = 0 - v;
  }
  // The number of digits from the number of bits (1233 / 4096 is just
  // above log10 2), then one up where the value reaches the next power.
  static constexpr std::uint64_t kPowers[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000u};
  const auto bits = static_cast<std::size_t>(64 - std::countl_zero(v | 1));
  std::size_t digits = (bits * 1233) >> 12;
  digits += (v | 1) >= kPowers[digits] ? 1 : 0;  // 0 has a digit too
  char* const end = out + digits;
  char* p = end;
  while (v >= 100) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    p -= 2;
    p[0] = kPairs[2 * pair];
    p[1] = kPairs[2 * pair + 1];
  }
  if (v >= 10) {
    p[-2] = kPairs[2 * v];
    p[-1] = kPairs[2 * v + 1];
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// The row of `p` at `out` (at most kLongestRow bytes); returns its end.
constexpr std::size_t kLongestRow = 96;
char* putRow(char* out, const TracePacket& p) {
  char* at = putNumber(out, p.seq);
  *at++ = ',';
  at = putNumber(at, p.sendTime);
  *at++ = ',';
  if (p.lost) {
    std::memcpy(at, ",,1,0\n", 6);
    return at + 6;
  }
  at = putNumber(at, p.sendTime + p.delay);
  *at++ = ',';
  at = putNumber(at, p.delay);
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
  out.append(row, static_cast<std::size_t>(putRow(row, p) - row));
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
  State& s = *state_;
  s.used = static_cast<std::size_t>(putRow(s.rows.data() + s.used, packet) - s.rows.data());
  if (s.used >= kFlushAt) {
    s.flush();
  }
}

void PacketCsvWriter::add(std::span<const TracePacket> packets) {
  for (const TracePacket& packet : packets) {
    add(packet);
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
