// The floor for a tool's run: writes the lines of a captured output file to
// standard output with one write call per line, the least a tool that must
// flush every line can do. Given a file to write as well, it then writes that
// file's bytes in one call and flushes them to disk, as a tool that changes a
// file must before it reports success.
//
//   bench_floor captured_output [target captured_bytes]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool slurp(const char* path, std::string& text) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::puts("Syntax: bench_floor captured_output [target captured_bytes]");
    return 1;
  }
  std::string text;
  if (!slurp(argv[1], text)) return 1;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    if (::write(1, text.data() + at, nl - at) < 0) return 1;
    at = nl;
  }
  if (argc == 4) {
    std::string bytes;
    if (!slurp(argv[3], bytes)) return 1;
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fdatasync(fd) != 0 || ::close(fd) != 0) {
      return 1;
    }
  }
  return 0;
}
