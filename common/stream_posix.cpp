#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "stream.h"

namespace common {

namespace {

// Whether the call that just failed did so because it would have had to
// wait: the descriptor is non-blocking.
bool wouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Waits until `fd` has one of `events`, or is at its end or in error, which
// the call after the wait then meets. False when the wait itself fails.
bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, -1);
    if (r > 0) return (p.revents & POLLNVAL) == 0;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool openStandardStreams() {
  bool output_open = true;
  // open() takes the lowest free number, so each closed one is filled in
  // turn, from 0 up.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) output_open = false;
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  return output_open;
}

void releaseStandardStreams() {}

std::size_t readWaiting(int fd, void* dst, std::size_t n, bool& failed) {
  auto* const p = static_cast<char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, p + done, n - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR && !(wouldBlock() && waitFor(fd, POLLIN))) {
      failed = true;
      break;
    }
  }
  return done;
}

bool writeWaiting(int fd, const void* src, std::size_t n) {
  const auto* const p = static_cast<const char*>(src);
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w == 0 || (errno != EINTR && !(wouldBlock() && waitFor(fd, POLLOUT)))) {
      return false;
    }
  }
  return true;
}

}  // namespace common
