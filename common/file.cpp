#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace common {

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), failed_(other.failed_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File File::open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::read:
      flags |= O_RDONLY;
      break;
    case Mode::read_write:
      flags |= O_RDWR;
      break;
    case Mode::create_truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

namespace {

// Runs one read-like call until `n` bytes are done, the call returns 0, or it
// fails. Returns the bytes done; `failed` is set on a failure.
template <typename Call>
std::size_t loop(std::size_t n, bool& failed, Call call) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = call(done);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::size_t File::read(void* dst, std::size_t n) {
  auto* p = static_cast<char*>(dst);
  return loop(n, failed_, [&](std::size_t done) { return ::read(fd_, p + done, n - done); });
}

std::size_t File::readAt(void* dst, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<char*>(dst);
  return loop(n, failed_, [&](std::size_t done) {
    return ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
  });
}

bool File::write(const void* src, std::size_t n) {
  const auto* p = static_cast<const char*>(src);
  bool failed = false;
  std::size_t done = loop(n, failed, [&](std::size_t d) { return ::write(fd_, p + d, n - d); });
  return !failed && done == n;
}

bool File::writeAt(const void* src, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(src);
  bool failed = false;
  std::size_t done = loop(n, failed, [&](std::size_t d) {
    return ::pwrite(fd_, p + d, n - d, static_cast<off_t>(offset + d));
  });
  return !failed && done == n;
}

bool File::seek(std::uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::close() {
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  return fd < 0 || ::close(fd) == 0;
}

std::int64_t fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace common
