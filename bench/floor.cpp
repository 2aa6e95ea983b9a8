// The floor for a tool's run, the least a program can do that prints the
// same lines with a flush after each: the captured output read whole (mapped,
// every page in place), then one memchr and one write call per line, nothing
// else per line. Given a file to write as well, it then writes those bytes
// in one call and flushes them to disk, as a tool that changes a file must
// before it reports success:
//
//   bench_floor captured                          the lines only
//   bench_floor captured new PATH BYTES           BYTES as the new file PATH
//   bench_floor captured at PATH OFFSET BYTES [JOURNAL]
//                                                 BYTES over PATH at OFFSET, in
//                                                 place; with JOURNAL, first
//                                                 into that new file, flushed,
//                                                 and removed once PATH is
//
// Every input is read before the first line is written. Status 0, or 1 with
// nothing said when anything fails.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// A file's bytes, mapped whole with every page in place before the first
// write. Reading them into memory of its own instead (read(2)) would cost the
// floor a copy and a fresh zeroed page per 4 KiB, 3 to 5% of the floor on the
// largest captures: work the tools, which make their output, never do.
struct Bytes {
  const char* data = "";
  std::size_t size = 0;
};

// The whole of `path`, or false.
bool readWhole(const char* path, Bytes& b) {
  const int fd = ::open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  b.size = static_cast<std::size_t>(st.st_size);
  if (b.size > 0) {
    void* p = ::mmap(nullptr, b.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) return false;
    b.data = static_cast<const char*>(p);
  }
  return ::close(fd) == 0;
}

// Writes all of `n` bytes at `p` to `fd`, at `offset` when it is not -1.
bool writeAll(int fd, const char* p, std::size_t n, off_t offset = -1) {
  while (n > 0) {
    const ssize_t w = offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, offset);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    if (offset >= 0) offset += w;
  }
  return true;
}

// Writes `b` `times` times to `path` at `offset` (-1: a new file, created or
// truncated) and flushes it to disk.
bool writeFlushed(const char* path, const Bytes& b, off_t offset, int times = 1) {
  const int fd =
      offset < 0 ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open(path, O_WRONLY);
  bool written = fd >= 0;
  for (int k = 0; written && k < times; ++k) {
    written =
        writeAll(fd, b.data, b.size, offset < 0 ? -1 : offset + k * static_cast<off_t>(b.size));
  }
  return written && ::fdatasync(fd) == 0 && ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view form = argc > 2 ? argv[2] : "";
  const bool lines_only = argc == 2;
  const bool new_file = argc == 5 && form == "new";
  const bool in_place = (argc == 6 || argc == 7) && form == "at";
  if (!lines_only && !new_file && !in_place) return 1;

  long long offset = -1;
  if (in_place) {
    char* rest = nullptr;
    offset = std::strtoll(argv[4], &rest, 10);
    if (*rest != '\0' || offset < 0) return 1;
  }
  Bytes text, bytes;
  if (!readWhole(argv[1], text)) return 1;
  if (!lines_only && !readWhole(argv[new_file ? 4 : 5], bytes)) return 1;

  const char* at = text.data;
  const char* const end = at + text.size;
  while (at < end) {
    const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    const char* next = nl ? static_cast<const char*>(nl) + 1 : end;
    if (!writeAll(1, at, static_cast<std::size_t>(next - at))) return 1;
    at = next;
  }

  if (new_file) return writeFlushed(argv[3], bytes, -1) ? 0 : 1;
  if (in_place) {
    // The journal holds the table twice: as it was and as it is written.
    const char* journal = argc == 7 ? argv[6] : nullptr;
    if (journal && !writeFlushed(journal, bytes, -1, 2)) return 1;
    if (!writeFlushed(argv[3], bytes, static_cast<off_t>(offset))) return 1;
    if (journal && ::unlink(journal) != 0) return 1;
  }
  return 0;
}
