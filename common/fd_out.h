// An output stream buffer with no buffer of its own, on a file descriptor:
// whatever the stream is handed goes to the descriptor at once. A tool that
// builds every line whole (common::Line) and flushes each needs no buffer:
// each line is one write call, with no copy and no conversion on the way.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <streambuf>

namespace common {

class FdOut : public std::streambuf {
 public:
  explicit FdOut(int fd) : fd_(fd) {}

 protected:
  // Writes all `n` bytes, continuing after a short write and retrying after
  // an interruption; returns how many were written, fewer on an error.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
      if (w > 0) {
        done += w;
      } else if (w == 0 || errno != EINTR) {
        break;
      }
    }
    return done;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int fd_;
};

}  // namespace common
