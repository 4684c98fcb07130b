#include "report/trace_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <streambuf>
#include <string_view>
#include <utility>

#include "base/error_message.h"
#include "base/input_file.h"
#include "output/trace_format.h"
#include "report/spill_file.h"
#include "report/trace_reader_internal.h"

namespace rtpsim::report {

namespace {

constexpr std::string_view kHeader = kTraceHeaderLine;
constexpr std::size_t kFields = kTraceFields;

// Far longer than any good line (five numbers of at most ten digits): a
// longer one is refused before it fills memory.
constexpr std::size_t kMaxLine = 1024;

// The bytes read at a time; a line of kMaxLine bytes always fits.
constexpr std::size_t kBlock = std::size_t{1} << 18;

// A stream buffer over an open stdio stream, read in blocks. A read error
// ends the stream, as its end would, and is kept in `error`. It can start
// again from where it started: a regular file by seeking back, anything
// else from a copy of what was read (kept while `keep` is set).
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(std::FILE* file) : file_(file) {
    struct stat st {};
    seekable_ = ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    if (seekable_) {
      start_ = ::ftello(file);
      seekable_ = start_ >= 0;
    }
  }

  int error = 0;        // errno of the read that failed, or 0
  std::string failure;  // the message of a failed copy, or empty

  // Off, what is kept still serves a replay under way, but no new one.
  void keep(bool on) {
    keep_ = on && !seekable_;
    if (!keep_) {
      copyUsable_ = false;
    }
  }

  // False with a message when it cannot.
  bool restart(std::string& message) {
    setg(nullptr, nullptr, nullptr);
    if (seekable_) {
      if (::fseeko(file_, start_, SEEK_SET) != 0) {
        message = "cannot seek";
        return false;
      }
      return true;
    }
    if (!copyUsable_) {
      message = "cannot read again";
      return false;
    }
    replaying_ = true;
    replayAt_ = 0;
    return true;
  }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    // Whole blocks go straight to the caller, past the get area.
    std::streamsize done = 0;
    while (done < n) {
      if (gptr() < egptr()) {
        const std::streamsize take = std::min<std::streamsize>(n - done, egptr() - gptr());
        std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
        gbump(static_cast<int>(take));
        done += take;
        continue;
      }
      const std::size_t got = fill(s + done, static_cast<std::size_t>(n - done));
      if (got == 0) {
        break;
      }
      done += static_cast<std::streamsize>(got);
    }
    return done;
  }

  int_type underflow() override {
    const std::size_t got = fill(block_, sizeof block_);
    if (got == 0) {
      return traits_type::eof();
    }
    setg(block_, block_, block_ + got);
    return traits_type::to_int_type(block_[0]);
  }

 private:
  std::size_t fill(char* into, std::size_t size) {
    if (replaying_) {
      std::size_t got = 0;
      if (!copy_.read(replayAt_, into, size, got, failure)) {
        return 0;
      }
      if (got > 0) {
        replayAt_ += got;
        return got;
      }
      replaying_ = false;
    }
    const std::size_t got = std::fread(into, 1, size, file_);
    if (got < size && std::ferror(file_) != 0 && error == 0) {
      error = errno != 0 ? errno : EIO;
    }
    if (keep_ && got > 0) {
      if (!copy_.append(into, got, failure)) {
        return 0;
      }
      copyUsable_ = true;
    }
    return got;
  }

  std::FILE* file_;
  bool seekable_ = false;
  off_t start_ = 0;
  bool keep_ = false;
  bool copyUsable_ = false;
  bool replaying_ = false;
  std::uint64_t replayAt_ = 0;
  SpillFile copy_;
  char block_[1 << 16];
};

// The fast way through a good line: five fields of at most ten digits (the
// fourth may be -1) between ';'. Anything else goes the slow way, which
// names the fault. A digit run stops at the line's end without looking at
// it: what follows a line in the block is never a digit (a CR, an LF, or
// the sentinel after the last byte read).
bool parseDigits(const char*& p, std::uint32_t& value) {
  std::uint64_t v = 0;
  const char* start = p;
  for (unsigned d = 0; (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) {
    v = v * 10 + d;
  }
  if (p == start || p - start > 10 || v > 0xFFFFFFFFu) {
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parseQuickly(const char* p, const char* end, TraceFrame& frame) {
  std::uint32_t seq = 0;
  if (!parseDigits(p, frame.frameId) || *p++ != ';' || !parseDigits(p, seq) || seq > 0xFFFF ||
      *p++ != ';' || !parseDigits(p, frame.rtpTs) || *p++ != ';') {
    return false;
  }
  frame.rtpSeqNo = static_cast<std::uint16_t>(seq);
  if (p[0] == '-' && p[1] == '1') {
    frame.lost = true;
    frame.rcvTime = 0;
    p += 2;
  } else {
    frame.lost = false;
    if (!parseDigits(p, frame.rcvTime)) {
      return false;
    }
  }
  return *p++ == ';' && parseDigits(p, frame.size) && p == end;
}

// Only plain decimal digits: no sign, no spaces, nothing after them.
bool parseUnsigned(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at ';'. Returns the number of fields found, filling at most kFields.
std::size_t splitFields(std::string_view line, std::string_view (&fields)[kFields]) {
  std::size_t count = 0;
  while (true) {
    const std::size_t semicolon = line.find(';');
    if (count < kFields) {
      fields[count] = line.substr(0, semicolon);
    }
    ++count;
    if (semicolon == std::string_view::npos) {
      return count;
    }
    line.remove_prefix(semicolon + 1);
  }
}

// Parses one data line; returns an empty string or the reason it is refused.
std::string parseLine(std::string_view line, TraceFrame& frame) {
  if (line.empty()) {
    return "empty line";
  }
  std::string_view fields[kFields];
  const std::size_t count = splitFields(line, fields);
  if (count != kFields) {
    return "expected 5 fields separated by ';', found " + std::to_string(count);
  }
  if (!parseUnsigned(fields[0], frame.frameId)) {
    return "frameId is not an unsigned 32-bit number";
  }
  std::uint32_t seq = 0;
  if (!parseUnsigned(fields[1], seq) || seq > 0xFFFF) {
    return "rtpSeqNo is not a number from 0 to 65535";
  }
  frame.rtpSeqNo = static_cast<std::uint16_t>(seq);
  if (!parseUnsigned(fields[2], frame.rtpTs)) {
    return "rtpTs is not an unsigned 32-bit number";
  }
  frame.lost = fields[3] == "-1";
  frame.rcvTime = 0;
  if (!frame.lost && !parseUnsigned(fields[3], frame.rcvTime)) {
    return "rcvTime is neither -1 nor an unsigned 32-bit number";
  }
  if (!parseUnsigned(fields[4], frame.size)) {
    return "size is not an unsigned 32-bit number";
  }
  return {};
}

}  // namespace

TraceReader::TraceReader(std::istream& in, std::string name)
    : in_(in),
      name_(std::move(name)),
      // Zeroed, so that what the quick path reads beyond the text is never
      // garbage to a memory checker.
      storage_(new char[detail::kRoomBefore + kBlock + detail::kRoomAfter]()),
      block_(storage_.get() + detail::kRoomBefore) {
  block_[0] = '\n';
}

void TraceReader::restart() {
  begin_ = 0;
  end_ = 0;
  atEnd_ = false;
  lineNo_ = 0;
  done_ = false;
  havePrevious_ = false;
}

bool TraceReader::refill() {
  if (atEnd_) {
    return false;
  }
  std::memmove(block_, block_ + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  const std::streamsize got =
      in_.rdbuf()->sgetn(block_ + end_, static_cast<std::streamsize>(kBlock - end_));
  if (got <= 0) {
    atEnd_ = true;
    in_.setstate(std::ios::eofbit);
    block_[end_] = '\n';
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  block_[end_] = '\n';
  return true;
}

TraceReader::Step TraceReader::next(TraceFrame& frame, std::string& message) {
  std::size_t count = 0;
  return next(std::span(&frame, 1), count, message);
}

TraceReader::Step TraceReader::next(std::span<TraceFrame> frames, std::size_t& count,
                                    std::string& message) {
  count = 0;
  while (true) {
    // Whole lines the quick way, while the block holds them, the state in
    // locals of the loop (the aliasing rule). The header line and any line
    // the quick way refuses go the slow way, one at a time.
    if (lineNo_ > 0) {
      const char* const base = block_;
      std::size_t at = begin_;
      const std::size_t end = end_;
      std::uint64_t lines = lineNo_;
      bool havePrevious = havePrevious_;
      TraceFrame previous = previous_;
      while (count < frames.size() && at < end) {
        const detail::QuickLine line = detail::quickLine(base + at, end - at);
        if (line.size == 0) {
          break;
        }
        const TraceFrame& f = line.frame;
        if (!havePrevious || !continuesPacket(previous, f)) {
          previous = f;
        } else if (previous.lost != f.lost || previous.rcvTime != f.rcvTime) {
          break;  // the slow way names the fault
        }
        havePrevious = true;
        frames[count++] = f;
        at += line.size;
        ++lines;
      }
      begin_ = at;
      lineNo_ = lines;
      havePrevious_ = havePrevious;
      previous_ = previous;
      if (count > 0) {
        return Step::frame;
      }
    }
    const Step step = nextSlowly(frames[0], message);
    if (step != Step::frame) {
      return step;
    }
    count = 1;
    if (frames.size() == 1) {
      return step;
    }
  }
}

TraceReader::Step TraceReader::nextSlowly(TraceFrame& frame, std::string& message) {
  if (done_) {
    return Step::end;
  }
  auto fail = [&](const std::string& reason) {
    message = fileFault("malformed trace file", name_ + ":" + std::to_string(lineNo_), reason);
    done_ = true;
    return Step::fault;
  };
  while (true) {
    // The next line, without its LF; the last one may lack it.
    const char* start = block_ + begin_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - start) : end_ - begin_;
    if (lf == nullptr && length <= kMaxLine && refill()) {
      continue;
    }
    if (lf == nullptr && length == 0) {
      break;
    }
    ++lineNo_;
    if (length > kMaxLine) {
      return fail(lineNo_ == 1 ? "expected the header line '" + std::string(kHeader) + "'"
                               : "line longer than " + std::to_string(kMaxLine) + " bytes");
    }
    begin_ += length + (lf != nullptr ? 1 : 0);
    if (length > 0 && start[length - 1] == '\r') {
      --length;
    }
    const std::string_view line(start, length);
    if (lineNo_ == 1) {
      if (line != kHeader) {
        return fail("expected the header line '" + std::string(kHeader) + "'");
      }
      continue;
    }
    if (!parseQuickly(line.data(), line.data() + line.size(), frame)) {
      if (std::string reason = parseLine(line, frame); !reason.empty()) {
        return fail(reason);
      }
    }
    if (havePrevious_ && continuesPacket(previous_, frame) &&
        (previous_.lost != frame.lost || previous_.rcvTime != frame.rcvTime)) {
      return fail("rcvTime differs from that of the frame before it in packet " +
                  std::to_string(frame.rtpSeqNo));
    }
    if (!havePrevious_ || !continuesPacket(previous_, frame)) {
      previous_ = frame;  // the packet's first line
    }
    havePrevious_ = true;
    return Step::frame;
  }
  done_ = true;
  if (in_.bad()) {
    message = fileFault("cannot read trace file", name_, "read error");
    return Step::fault;
  }
  if (lineNo_ == 0) {
    lineNo_ = 1;
    return fail("expected the header line '" + std::string(kHeader) + "', found an empty file");
  }
  return Step::end;
}

struct TraceFile::Stream {
  Stream(FileHandle&& handle, const std::string& displayName)
      : name(displayName),
        file(std::move(handle)),
        buffer(file.get()),
        in(&buffer),
        reader(in, name) {}
  std::string name;
  FileHandle file;
  FileBuffer buffer;
  std::istream in;
  TraceReader reader;
};

TraceFile::TraceFile() = default;
TraceFile::~TraceFile() = default;

bool TraceFile::open(const std::string& path, std::string& message) {
  FileHandle file;
  if (!openInput(path, "trace file", file, message)) {
    return false;
  }
  stream_ = std::make_unique<Stream>(std::move(file), displayPath(path, true));
  return true;
}

TraceReader::Step TraceFile::next(TraceFrame& frame, std::string& message) {
  std::size_t count = 0;
  return next(std::span(&frame, 1), count, message);
}

TraceReader::Step TraceFile::next(std::span<TraceFrame> frames, std::size_t& count,
                                  std::string& message) {
  const TraceReader::Step step = stream_->reader.next(frames, count, message);
  // What a failed read cut short is no fault of the trace.
  if (step != TraceReader::Step::frame && !stream_->buffer.failure.empty()) {
    message = stream_->buffer.failure;
    return TraceReader::Step::fault;
  }
  if (step != TraceReader::Step::frame && stream_->buffer.error != 0) {
    message = fileFault("cannot read trace file", stream_->name, stream_->buffer.error);
    return TraceReader::Step::fault;
  }
  return step;
}

void TraceFile::keepForRestart(bool keep) {
  stream_->buffer.keep(keep);
}

bool TraceFile::restart(std::string& message) {
  std::string reason;
  if (!stream_->buffer.restart(reason)) {
    message = fileFault("cannot read trace file", stream_->name, reason);
    return false;
  }
  stream_->in.clear();
  stream_->reader.restart();
  return true;
}

bool parseTrace(std::istream& in, const std::string& name, std::vector<TraceFrame>& frames,
                std::string& message) {
  frames.clear();
  TraceReader reader(in, name);
  TraceFrame frame;
  while (true) {
    switch (reader.next(frame, message)) {
      case TraceReader::Step::frame:
        frames.push_back(frame);
        break;
      case TraceReader::Step::end:
        return true;
      case TraceReader::Step::fault:
        return false;
    }
  }
}

bool loadTrace(const std::string& path, std::vector<TraceFrame>& frames, std::string& message) {
  frames.clear();
  TraceFile file;
  if (!file.open(path, message)) {
    return false;
  }
  TraceFrame frame;
  while (true) {
    switch (file.next(frame, message)) {
      case TraceReader::Step::frame:
        frames.push_back(frame);
        break;
      case TraceReader::Step::end:
        return true;
      case TraceReader::Step::fault:
        return false;
    }
  }
}

}  // namespace rtpsim::report
