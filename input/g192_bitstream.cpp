#include "input/g192_bitstream.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace rtpsim {

namespace {

std::uint16_t readLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Asks for transparent huge pages behind a large buffer that is about to be
// filled. With 4 KiB pages the first touch of a long stream's buffers, one
// fault per page, takes longer than copying the file's bytes into them.
// Only the whole huge pages inside the buffer are advised; where the system
// declines, nothing changes.
void adviseHugePages(const void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (begin < end) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads all of `file` into `bytes`. Returns false on a read error, which
// includes a path that names a folder.
bool readAll(std::FILE* file, std::vector<std::uint8_t>& bytes) {
  // Size the buffer once for a regular file; anything else grows as it comes.
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    return false;
  }
  const std::size_t expected =
      S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::setvbuf(file, nullptr, _IONBF, 0);
  const std::size_t initial = expected > 0 ? expected : std::size_t{1} << 16;
  bytes.reserve(initial);
  adviseHugePages(bytes.data(), bytes.capacity());
  bytes.resize(initial);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      // A sized file should end here; a final one-byte probe tells whether it
      // grew meanwhile without doubling the buffer for nothing.
      std::uint8_t probe = 0;
      const std::size_t got = std::fread(&probe, 1, 1, file);
      if (got == 0) {
        break;
      }
      bytes.resize(bytes.size() + bytes.size() / 2 + 1);
      bytes[used++] = probe;
    }
    const std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
    used += got;
    if (got == 0) {
      break;
    }
  }
  if (std::ferror(file) != 0) {
    return false;
  }
  bytes.resize(used);
  return true;
}

}  // namespace

bool parseG192Bitstream(G192Bitstream& stream, std::string& message) {
  const std::uint8_t* const data = stream.bytes.data();
  const std::size_t size = stream.bytes.size();

  // First pass: validate every header and count the frames, so that the
  // frame list is allocated once at its final size.
  std::size_t count = 0;
  std::size_t pos = 0;
  while (size - pos >= 2) {
    if (readLe16(data + pos) != kG192SyncWord) {
      message = "Invalid input bitstream: wrong G192 sync word\n";
      return false;
    }
    if (size - pos < 4) {
      message = "Premature end of input file: cannot read frame size\n";
      return false;
    }
    const std::uint16_t n = readLe16(data + pos + 2);
    if (n > kMaxG192Words) {
      message = "Frame is too large: size=" + std::to_string(n) + "\n";
      return false;
    }
    if (size - pos - 4 < 2 * std::size_t{n}) {
      message = "Premature end of input file: cannot read frame\n";
      return false;
    }
    pos += 4 + 2 * std::size_t{n};
    ++count;
  }

  stream.frames.reserve(count);
  adviseHugePages(stream.frames.data(), count * sizeof(G192Frame));
  for (pos = 0; stream.frames.size() < count;) {
    const std::uint16_t n = readLe16(data + pos + 2);
    stream.frames.push_back(G192Frame{data + pos + 4, n});
    pos += 4 + 2 * std::size_t{n};
  }
  return true;
}

bool loadG192Bitstream(const std::string& path, G192Bitstream& stream, std::string& message) {
  const std::string openFailed = "Failed to open G.192 input bitstream: " + path + "\n";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    message = openFailed;
    return false;
  }
  try {
    if (!readAll(file.get(), stream.bytes)) {
      message = openFailed;
      return false;
    }
    file.reset();
    return parseG192Bitstream(stream, message);
  } catch (const std::bad_alloc&) {
    message = "Out of memory loading G.192 input bitstream: " + path + "\n";
    return false;
  }
}

}  // namespace rtpsim
