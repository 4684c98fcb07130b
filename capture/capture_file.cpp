#include "capture/capture_file.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wiretap/pcap-encap.h>
#include <wiretap/wtap.h>
#include <wsutil/wslog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "capture/capture_file_internal.h"

namespace rtpsim {

namespace {

// Nanoseconds since the epoch reach from 1678 to 2262; a pcapng time beyond
// that is no time a capture was taken.
constexpr std::int64_t kMaxSeconds = INT64_MAX / 1000000000 - 1;

void addTimedFrame(StreamCollector& collector, int linkType, std::span<const std::uint8_t> frame,
                   bool cut, std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) {
    ++collector.contents.counts.frames;
    ++collector.contents.counts.damaged;
    return;
  }
  addFrame(collector, linkType, frame, cut, seconds * 1000000000 + nanoseconds);
}

// Whether the capture starts with the block type of a pcapng section
// header, read without taking the bytes from the descriptor: a regular
// file at its position, a pipe through tee(2). Anything else is left to
// libpcap.
bool startsAsPcapng(int fd) {
  constexpr std::array<std::uint8_t, 4> kSectionHeader = {0x0A, 0x0D, 0x0D, 0x0A};
  std::array<std::uint8_t, 4> start{};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && ::pread(fd, start.data(), start.size(), at) == 4 && start == kSectionHeader;
  }
  if (!S_ISFIFO(info.st_mode)) {
    return false;
  }
  int copy[2];
  if (::pipe(copy) != 0) {
    return false;
  }
  const ssize_t teed = ::tee(fd, copy[1], start.size(), 0);
  const bool read = teed == 4 && ::read(copy[0], start.data(), start.size()) == 4;
  ::close(copy[0]);
  ::close(copy[1]);
  return read && start == kSectionHeader;
}

// Reads the records of the classic pcap that libpcap has opened from
// `file`, whose header starts at `start` (-1: unknown), in blocks where
// they allow it (capture_file_internal.h), and sets the stream to the first
// record left to libpcap. False, with the reason, only where the stream
// cannot be set there.
bool readInBlocks(std::FILE* file, off_t start, pcap_t* pcap, int linkType,
                  StreamCollector& collector, std::string& reason) {
  constexpr std::uint32_t kMicroseconds = 0xA1B2C3D4;
  constexpr std::uint32_t kNanoseconds = 0xA1B23C4D;
  // The most libpcap reads of one record of the link types read here.
  constexpr int kLargestSnapshot = 262144;
  const int fd = ::fileno(file);
  struct stat info {};
  std::uint32_t magic = 0;
  if (start < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::ftello(file) != start + 24 || ::pread(fd, &magic, sizeof magic, start) != 4 ||
      pcap_major_version(pcap) != 2 || pcap_minor_version(pcap) < 4) {
    return true;
  }
  detail::PcapRecordLayout layout;
  layout.swapped = pcap_is_swapped(pcap) != 0;
  if (layout.swapped) {
    magic = __builtin_bswap32(magic);
  }
  if (magic != kMicroseconds && magic != kNanoseconds) {
    return true;
  }
  layout.microseconds = magic == kMicroseconds;
  const int snapshot = pcap_snapshot(pcap);
  if (snapshot <= 0) {
    return true;
  }
  layout.largestCapture = static_cast<std::uint32_t>(std::min(snapshot, kLargestSnapshot));
  const off_t rest = detail::readRecordsInBlocks(
      fd, start + 24, layout,
      [&](std::span<const std::uint8_t> frame, bool cut, std::int64_t seconds,
          std::int64_t nanoseconds) {
        addTimedFrame(collector, linkType, frame, cut, seconds, nanoseconds);
      });
  if (::fseeko(file, rest, SEEK_SET) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool readWithLibpcap(std::FILE* file, StreamCollector& collector, std::string& reason) {
  // libpcap reads each record with two calls of fread: in large blocks, so
  // that they come from memory, not one system call in every few records,
  // and without the stream's lock, which only this thread uses.
  std::setvbuf(file, nullptr, _IOFBF, std::size_t{1} << 20);
  __fsetlocking(file, FSETLOCKING_BYCALLER);
  const off_t start = ::lseek(::fileno(file), 0, SEEK_CUR);
  char error[PCAP_ERRBUF_SIZE] = {};
  // Nanoseconds whatever the file holds, so that every capture's times
  // come in one unit.
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, error);
  if (pcap == nullptr) {
    std::fclose(file);
    reason = error;
    return false;
  }
  const int linkType = pcap_datalink(pcap);
  if (!isSupportedLinkType(linkType)) {
    const char* name = pcap_datalink_val_to_name(linkType);
    reason = "link type " + std::to_string(linkType) +
             (name != nullptr ? " (" + std::string(name) + ")" : "") +
             " is not read (Ethernet, Linux cooked capture, raw IP and BSD loopback are)";
    pcap_close(pcap);
    return false;
  }
  if (!readInBlocks(file, start, pcap, linkType, collector, reason)) {
    pcap_close(pcap);
    return false;
  }
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  int status = 0;
  while ((status = pcap_next_ex(pcap, &header, &data)) == 1) {
    addTimedFrame(collector, linkType, {data, header->caplen}, header->caplen < header->len,
                  header->ts.tv_sec, header->ts.tv_usec);
  }
  if (status != PCAP_ERROR_BREAK) {
    reason = pcap_geterr(pcap);
    pcap_close(pcap);
    return false;
  }
  pcap_close(pcap);
  return true;
}

// libwiretap logs its attempts at each format on standard error; the
// program's standard error is for its own messages.
void dropLogMessage(const char*, enum ws_log_level, struct timespec, const char*, long, const char*,
                    const char*, va_list, void*) {}

// The link types read here as libpcap numbers them, each with the
// encapsulation libwiretap gives its packets.
struct LinkTypes {
  std::array<std::pair<int, int>, 8> byEncapsulation{};  // {encapsulation, link type}
};

const LinkTypes& wiretapLinkTypes() {
  static const LinkTypes types = [] {
    ws_log_set_writer(dropLogMessage);
    wtap_init(FALSE);
    // The numbers of the capture files (LINKTYPE_), which the names of
    // pcap/dlt.h (DLT_) match but for raw IP.
    constexpr std::pair<int, int> kFileNumbers[] = {
        {1, DLT_EN10MB}, {113, DLT_LINUX_SLL}, {276, DLT_LINUX_SLL2}, {101, DLT_RAW},
        {228, DLT_IPV4}, {229, DLT_IPV6},      {0, DLT_NULL},         {108, DLT_LOOP}};
    LinkTypes made;
    for (std::size_t i = 0; i < made.byEncapsulation.size(); ++i) {
      made.byEncapsulation[i] = {wtap_pcap_encap_to_wtap_encap(kFileNumbers[i].first),
                                 kFileNumbers[i].second};
    }
    return made;
  }();
  return types;
}

// The link type of a packet of encapsulation `encapsulation`; -1 for one
// not read here.
int linkTypeOf(const LinkTypes& types, int encapsulation) {
  for (const auto& [encap, linkType] : types.byEncapsulation) {
    if (encap == encapsulation && encap != WTAP_ENCAP_UNKNOWN) {
      return linkType;
    }
  }
  return -1;
}

bool readWithWiretap(const std::string& path, StreamCollector& collector, std::string& reason) {
  const LinkTypes& types = wiretapLinkTypes();
  int error = 0;
  gchar* info = nullptr;
  // As pcapng alone: tried on every format it knows, a damaged pcapng could
  // pass for another. The reader is named as libwiretap names it (where it
  // names it otherwise, 0 lets it try every format).
  static const unsigned int pcapng = open_info_name_to_type("Wireshark/... - pcapng");
  wtap* capture = wtap_open_offline(path.c_str(), pcapng, &error, &info, FALSE);
  if (capture == nullptr) {
    reason = wiretapReason(error, info);
    return false;
  }
  const int fileEncapsulation = wtap_file_encap(capture);
  if (fileEncapsulation != WTAP_ENCAP_PER_PACKET && linkTypeOf(types, fileEncapsulation) < 0) {
    reason = std::string("link type ") + wtap_encap_name(fileEncapsulation) + " (" +
             wtap_encap_description(fileEncapsulation) +
             ") is not read (Ethernet, Linux cooked capture, raw IP and BSD loopback are)";
    wtap_close(capture);
    return false;
  }
  wtap_rec record;
  Buffer buffer;
  wtap_rec_init(&record);
  ws_buffer_init(&buffer, 1 << 16);
  gint64 offset = 0;
  while (wtap_read(capture, &record, &buffer, &error, &info, &offset)) {
    // Other records (events, journal entries) are no frames.
    if (record.rec_type == REC_TYPE_PACKET) {
      const auto& header = record.rec_header.packet_header;
      // A packet of a link type not read here counts with the other
      // protocols.
      addTimedFrame(collector, linkTypeOf(types, header.pkt_encap),
                    {ws_buffer_start_ptr(&buffer), header.caplen}, header.caplen < header.len,
                    record.ts.secs, record.ts.nsecs);
    }
    wtap_rec_reset(&record);
  }
  wtap_rec_cleanup(&record);
  ws_buffer_free(&buffer);
  wtap_close(capture);
  if (error != 0) {
    reason = wiretapReason(error, info);
    return false;
  }
  return true;
}

}  // namespace

std::string wiretapReason(int error, char* info) {
  std::string text = wtap_strerror(error);
  if (info != nullptr) {
    text += std::string(" (") + info + ")";
    g_free(info);
  }
  return text;
}

int wiretapLinkType(int encapsulation) {
  return linkTypeOf(wiretapLinkTypes(), encapsulation);
}

bool readCapture(std::FILE* file, const std::string& path, const PacketsKept& kept,
                 CaptureContents& contents, std::string& reason) {
  StreamCollector collector;
  collector.kept = kept;
  bool read = false;
  if (startsAsPcapng(::fileno(file))) {
    // libwiretap opens the file again by its name; "-" is its standard
    // input, which nothing has read from yet.
    read = readWithWiretap(path, collector, reason);
    std::fclose(file);
  } else {
    read = readWithLibpcap(file, collector, reason);
  }
  if (!read) {
    return false;
  }
  contents = finishStreams(std::move(collector));
  return true;
}

}  // namespace rtpsim
