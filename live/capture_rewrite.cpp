#include "live/capture_rewrite.h"

#include <fcntl.h>
#include <unistd.h>
#include <wiretap/wtap.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/error_message.h"
#include "capture/capture_file.h"

namespace rtpsim {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Nanoseconds since the epoch reach from 1678 to 2262; the capture reader
// takes a record beyond that for a damaged one, so it is asked nothing
// about here either and keeps its place.
constexpr std::int64_t kMaxSeconds = INT64_MAX / kNanosecondsPerSecond - 1;

// A record of the capture kept until its new time comes, with its own copy
// of everything the writer reads.
struct HeldRecord {
  std::int64_t dueNs = 0;
  std::uint64_t order = 0;  // its place in the capture
  wtap_rec record;
  std::vector<std::uint8_t> bytes;

  HeldRecord() { wtap_rec_init(&record); }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;
  ~HeldRecord() { wtap_rec_cleanup(&record); }
};

// Whether `a` leaves after `b`: later due, or as due and later in the
// capture (the order of a min-heap).
bool leavesAfter(const std::unique_ptr<HeldRecord>& a, const std::unique_ptr<HeldRecord>& b) {
  return a->dueNs != b->dueNs ? a->dueNs > b->dueNs : a->order > b->order;
}

std::unique_ptr<HeldRecord> holdRecord(wtap_rec& record, Buffer& data, std::int64_t dueNs,
                                       std::uint64_t order) {
  auto held = std::make_unique<HeldRecord>();
  held->dueNs = dueNs;
  held->order = order;
  wtap_rec& copy = held->record;
  copy.rec_type = record.rec_type;
  copy.presence_flags = record.presence_flags;
  copy.section_number = record.section_number;
  copy.ts = record.ts;
  copy.tsprec = record.tsprec;
  copy.rec_header = record.rec_header;
  // The packet's options (comments, flags) are shared, not copied.
  copy.block = record.block != nullptr ? wtap_block_ref(record.block) : nullptr;
  copy.block_was_modified = record.block_was_modified;
  if (ws_buffer_length(&record.options_buf) != 0) {
    ws_buffer_append(&copy.options_buf, ws_buffer_start_ptr(&record.options_buf),
                     ws_buffer_length(&record.options_buf));
  }
  const std::uint8_t* start = ws_buffer_start_ptr(&data);
  held->bytes.assign(start, start + record.rec_header.packet_header.caplen);
  return held;
}

void setTime(wtap_rec& record, std::int64_t ns) {
  std::int64_t seconds = ns / kNanosecondsPerSecond;
  std::int64_t rest = ns % kNanosecondsPerSecond;
  if (rest < 0) {
    rest += kNanosecondsPerSecond;
    --seconds;
  }
  record.ts.secs = static_cast<time_t>(seconds);
  record.ts.nsecs = static_cast<int>(rest);
}

// The reading and writing sides of one rewrite, and the records held.
struct Rewrite {
  wtap* input = nullptr;
  wtap_dumper* output = nullptr;
  bool interfacesAdded = false;  // the output type records the interfaces
  wtap_dump_params params = WTAP_DUMP_PARAMS_INIT;
  std::vector<std::unique_ptr<HeldRecord>> held;  // a min-heap by leavesAfter

  Rewrite() = default;
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;
  ~Rewrite() {
    if (output != nullptr) {
      int error = 0;
      gchar* info = nullptr;
      wtap_dump_close(output, nullptr, &error, &info);
      g_free(info);
    }
    // The interfaces' list is the caller's to free, once the dumper is
    // closed.
    g_free(params.idb_inf);
    params.idb_inf = nullptr;
    wtap_dump_params_cleanup(&params);
    if (input != nullptr) {
      wtap_close(input);
    }
  }
};

bool writeFault(const OutputFile& file, int error, gchar* info, std::string& message) {
  message = fileFault("cannot write " + file.what, displayPath(file.path, false),
                      wiretapReason(error, info));
  return false;
}

// The interfaces the input has described since the last call, for an
// output that records them.
bool addInterfaces(Rewrite& rewrite, const OutputFile& file, std::string& message) {
  while (wtap_block_t interface = wtap_get_next_interface_description(rewrite.input)) {
    int error = 0;
    gchar* info = nullptr;
    if (rewrite.interfacesAdded && !wtap_dump_add_idb(rewrite.output, interface, &error, &info)) {
      return writeFault(file, error, info, message);
    }
  }
  return true;
}

bool writeRecord(Rewrite& rewrite, const wtap_rec& record, const std::uint8_t* bytes,
                 const OutputFile& file, std::string& message) {
  int error = 0;
  gchar* info = nullptr;
  return wtap_dump(rewrite.output, &record, bytes, &error, &info) ||
         writeFault(file, error, info, message);
}

// Writes the held records that leave before `due`/`order` and are due by
// `reachedNs` (with `order` at its largest: all those due by then).
bool release(Rewrite& rewrite, std::int64_t reachedNs, std::int64_t due, std::uint64_t order,
             const OutputFile& file, std::string& message) {
  auto& held = rewrite.held;
  while (
      !held.empty() && held.front()->dueNs <= reachedNs &&
      (held.front()->dueNs < due || (held.front()->dueNs == due && held.front()->order < order))) {
    std::pop_heap(held.begin(), held.end(), leavesAfter);
    const std::unique_ptr<HeldRecord> next = std::move(held.back());
    held.pop_back();
    setTime(next->record, next->dueNs);
    if (!writeRecord(rewrite, next->record, next->bytes.data(), file, message)) {
      return false;
    }
  }
  return true;
}

bool openOutput(Rewrite& rewrite, OutputFile& file, std::string& message) {
  const int type = wtap_file_type_subtype(rewrite.input);
  // An output type that records interfaces gets them as the input
  // describes them, those described midway included.
  rewrite.interfacesAdded =
      wtap_file_type_subtype_supports_block(type, WTAP_BLOCK_IF_ID_AND_INFO) != BLOCK_NOT_SUPPORTED;
  if (rewrite.interfacesAdded) {
    wtap_dump_params_init_no_idbs(&rewrite.params, rewrite.input);
  } else {
    wtap_dump_params_init(&rewrite.params, rewrite.input);
  }
  // The dumper closes its own copy of the descriptor; the file commits its
  // own.
  const int fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  int error = 0;
  gchar* info = nullptr;
  if (fd < 0) {
    return writeFault(file, errno, nullptr, message);
  }
  rewrite.output = wtap_dump_fdopen(fd, type, WTAP_UNCOMPRESSED, &rewrite.params, &error, &info);
  if (rewrite.output == nullptr) {
    // Refused before it took the descriptor over, or after it closed it.
    if (::fcntl(fd, F_GETFD) >= 0) {
      ::close(fd);
    }
    return writeFault(file, error, info, message);
  }
  return addInterfaces(rewrite, file, message);
}

}  // namespace

bool rewriteCapture(const std::string& path, const std::string& name, OutputFile& output,
                    const PacketMove& move, RewriteCounts& counts, std::string& message) {
  // Sets libwiretap up, as the capture reader does, before it is used.
  wiretapLinkType(WTAP_ENCAP_UNKNOWN);
  Rewrite rewrite;
  int error = 0;
  gchar* info = nullptr;
  rewrite.input = wtap_open_offline(path.c_str(), WTAP_TYPE_AUTO, &error, &info, FALSE);
  if (rewrite.input == nullptr) {
    message = fileFault("cannot read capture", name, wiretapReason(error, info));
    return false;
  }
  if (!openOutput(rewrite, output, message)) {
    return false;
  }
  wtap_rec record;
  Buffer data;
  wtap_rec_init(&record);
  ws_buffer_init(&data, 1 << 16);
  const struct Cleanup {
    wtap_rec& record;
    Buffer& data;
    ~Cleanup() {
      wtap_rec_cleanup(&record);
      ws_buffer_free(&data);
    }
  } cleanup{record, data};
  // The latest capture time read: no later record is due before it.
  std::int64_t reachedNs = INT64_MIN;
  gint64 offset = 0;
  for (; wtap_read(rewrite.input, &record, &data, &error, &info, &offset);
       wtap_rec_reset(&record)) {
    const std::uint64_t order = counts.records++;
    if (!addInterfaces(rewrite, output, message)) {
      return false;
    }
    const bool timed = (record.presence_flags & WTAP_HAS_TS) != 0 &&
                       record.ts.secs <= kMaxSeconds && record.ts.secs >= -kMaxSeconds;
    const std::int64_t timeNs =
        timed ? std::int64_t{record.ts.secs} * kNanosecondsPerSecond + record.ts.nsecs : reachedNs;
    reachedNs = std::max(reachedNs, timeNs);
    std::int64_t by = 0;
    if (timed && record.rec_type == REC_TYPE_PACKET) {
      const wtap_packet_header& header = record.rec_header.packet_header;
      const CapturedPacket packet{wiretapLinkType(header.pkt_encap),
                                  {ws_buffer_start_ptr(&data), header.caplen},
                                  header.len,
                                  timeNs};
      by = move(packet);
    }
    if (by < 0) {
      ++counts.removed;
      continue;
    }
    // Beyond the year 2262 a time stays where it is.
    const std::int64_t due = by > INT64_MAX - timeNs ? INT64_MAX : timeNs + by;
    if (!release(rewrite, reachedNs, due, order, output, message)) {
      return false;
    }
    if (due > reachedNs) {
      rewrite.held.push_back(holdRecord(record, data, due, order));
      std::push_heap(rewrite.held.begin(), rewrite.held.end(), leavesAfter);
      counts.mostHeld = std::max<std::uint64_t>(counts.mostHeld, rewrite.held.size());
      continue;
    }
    if (by != 0) {
      setTime(record, due);
    }
    if (!writeRecord(rewrite, record, ws_buffer_start_ptr(&data), output, message) ||
        !release(rewrite, reachedNs, INT64_MAX, UINT64_MAX, output, message)) {
      return false;
    }
  }
  if (error != 0) {
    message = fileFault("cannot read capture", name, wiretapReason(error, info));
    return false;
  }
  if (!release(rewrite, INT64_MAX, INT64_MAX, UINT64_MAX, output, message)) {
    return false;
  }
  wtap_dumper* const dumper = rewrite.output;
  rewrite.output = nullptr;
  return wtap_dump_close(dumper, nullptr, &error, &info) ||
         writeFault(output, error, info, message);
}

}  // namespace rtpsim
