#include "report/trace_reader.h"

#include <cerrno>
#include <charconv>
#include <streambuf>
#include <string_view>
#include <utility>

#include "base/error_message.h"
#include "base/input_file.h"
#include "output/trace_format.h"

namespace rtpsim::report {

namespace {

constexpr std::string_view kHeader = kTraceHeaderLine;
constexpr std::size_t kFields = kTraceFields;

// Far longer than any good line (five numbers of at most ten digits): a
// longer one is refused before it fills memory.
constexpr std::size_t kMaxLine = 1024;

// Reads one line without its LF into `line`; false at the end of input. A
// line longer than kMaxLine sets `tooLong` and stops there.
bool readLine(std::istream& in, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  std::streambuf* buffer = in.rdbuf();
  while (true) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty();
    }
    if (c == '\n') {
      return true;
    }
    if (line.size() == kMaxLine) {
      tooLong = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
}

// A stream buffer over an open stdio stream, read in blocks. A read error
// ends the stream, as its end would, and is kept in `error`.
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(std::FILE* file) : file_(file) {}

  int error = 0;  // errno of the read that failed, or 0

 protected:
  int_type underflow() override {
    const std::size_t got = std::fread(block_, 1, sizeof block_, file_);
    if (got < sizeof block_ && std::ferror(file_) != 0 && error == 0) {
      error = errno != 0 ? errno : EIO;
    }
    if (got == 0) {
      return traits_type::eof();
    }
    setg(block_, block_, block_ + got);
    return traits_type::to_int_type(block_[0]);
  }

 private:
  std::FILE* file_;
  char block_[1 << 16];
};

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

TraceReader::TraceReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

TraceReader::Step TraceReader::next(TraceFrame& frame, std::string& message) {
  if (done_) {
    return Step::end;
  }
  auto fail = [&](const std::string& reason) {
    message = fileFault("malformed trace file", name_ + ":" + std::to_string(lineNo_), reason);
    done_ = true;
    return Step::fault;
  };
  bool tooLong = false;
  while (readLine(in_, line_, tooLong)) {
    ++lineNo_;
    if (tooLong) {
      return fail(lineNo_ == 1 ? "expected the header line '" + std::string(kHeader) + "'"
                               : "line longer than " + std::to_string(kMaxLine) + " bytes");
    }
    if (!line_.empty() && line_.back() == '\r') {
      line_.pop_back();
    }
    if (lineNo_ == 1) {
      if (line_ != kHeader) {
        return fail("expected the header line '" + std::string(kHeader) + "'");
      }
      continue;
    }
    if (std::string reason = parseLine(line_, frame); !reason.empty()) {
      return fail(reason);
    }
    if (havePrevious_ && previous_.rtpSeqNo == frame.rtpSeqNo &&
        (previous_.lost != frame.lost || previous_.rcvTime != frame.rcvTime)) {
      return fail("rcvTime differs from that of the frame before it in packet " +
                  std::to_string(frame.rtpSeqNo));
    }
    previous_ = frame;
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
  const TraceReader::Step step = stream_->reader.next(frame, message);
  // What a failed read cut short is no fault of the trace.
  if (step != TraceReader::Step::frame && stream_->buffer.error != 0) {
    message = fileFault("cannot read trace file", stream_->name, stream_->buffer.error);
    return TraceReader::Step::fault;
  }
  return step;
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
