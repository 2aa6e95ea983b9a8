// The floor for a tool's run: writes the lines of a captured output file to
// standard output with one write call per line, the least a tool that must
// flush every line can do.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::puts("Syntax: bench_floor captured_output");
    return 1;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  std::string text;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    if (::write(1, text.data() + at, nl - at) < 0) return 1;
    at = nl;
  }
  return 0;
}
