// The POSIX side of file.h (Linux): descriptors, flock, fstat's mode and
// owner for the trust rule.
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "file.h"
#include "files_posix.h"
#include "stream.h"

namespace common {

namespace {

int fdOf(File::Native native) {
  return static_cast<int>(native);
}

}  // namespace

File::File(File&& other) noexcept
    : native_(std::exchange(other.native_, -1)), failed_(other.failed_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(fdOf(native_));
    native_ = std::exchange(other.native_, -1);
    failed_ = other.failed_;
  }
  return *this;
}

File::~File() {
  if (native_ >= 0) ::close(fdOf(native_));
}

namespace {

using posix::retry;

// Runs one read- or write-like call until `n` bytes are done, the call
// returns 0, or it fails. Returns the bytes done; `failed` is set on a
// failure.
template <typename Call>
std::size_t loop(std::size_t n, bool& failed, Call call) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = retry([&] { return call(done); });
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

File File::open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::read:
      flags |= O_RDONLY;
      break;
    case Mode::read_no_follow:
      // Nor does it wait for a writer: a FIFO planted with the name opens at
      // once, and reads as nothing.
      flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
      break;
    case Mode::read_write:
      flags |= O_RDWR;
      break;
  }
  return File(retry([&] { return ::open(path.c_str(), flags); }));
}

File File::standardInput() {
  return File(::fcntl(0, F_DUPFD_CLOEXEC, 0));
}

File File::duplicate() const {
  return File(native_ < 0 ? -1 : ::fcntl(fdOf(native_), F_DUPFD_CLOEXEC, 0));
}

// Through readWaiting, so that standard input left non-blocking by a parent
// is waited for like any other descriptor.
std::size_t File::read(void* dst, std::size_t n) {
  return readWaiting(fdOf(native_), dst, n, failed_);
}

std::size_t File::readAt(void* dst, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<char*>(dst);
  return loop(n, failed_, [&](std::size_t done) {
    return ::pread(fdOf(native_), p + done, n - done, static_cast<off_t>(offset + done));
  });
}

std::size_t File::writeAt(const void* src, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(src);
  return loop(n, failed_, [&](std::size_t done) {
    return ::pwrite(fdOf(native_), p + done, n - done, static_cast<off_t>(offset + done));
  });
}

File::Lock File::tryLock() {
  if (retry([&] { return ::flock(fdOf(native_), LOCK_EX | LOCK_NB); }) == 0) return Lock::taken;
  return errno == EWOULDBLOCK ? Lock::held_elsewhere : Lock::failed;
}

namespace {

FileInfo infoOf(const struct stat& st) {
  return {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileInfo> File::info() const {
  struct stat st;
  if (::fstat(fdOf(native_), &st) != 0) return std::nullopt;
  return infoOf(st);
}

std::optional<std::uint64_t> File::regularSize() const {
  const auto i = info();
  if (!i || !i->regular) return std::nullopt;
  return i->size;
}

bool File::sync() {
  return retry([&] { return ::fdatasync(fdOf(native_)); }) == 0;
}

bool File::reserve(std::uint64_t n) {
  if (n == 0) return true;
  const int r = retry([&] { return ::fallocate(fdOf(native_), 0, 0, static_cast<off_t>(n)); });
  if (r == 0) return true;
  if (errno != EOPNOTSUPP) return false;
  // A file system without fallocate: the room is taken by writing zeros.
  static constexpr std::size_t CHUNK = 64 * 1024;
  static const char zeros[CHUNK] = {};
  for (std::uint64_t at = 0; at < n; at += CHUNK) {
    const auto want = static_cast<std::size_t>(n - at < CHUNK ? n - at : CHUNK);
    if (writeAt(zeros, want, at) != want) return false;
  }
  return true;
}

bool File::close() {
  const int fd = fdOf(std::exchange(native_, -1));
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  return fd < 0 || ::close(fd) == 0;
}

std::optional<FileInfo> pathInfo(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return infoOf(st);
}

namespace {

// The trust rule on what fstat tells of the file and of the EXE.
bool trustedStat(const struct stat& file, const struct stat& exe) {
  constexpr mode_t WRITABLE_BY_OTHERS = 022;
  return S_ISREG(file.st_mode) && file.st_nlink == 1 &&
         (file.st_uid == ::geteuid() || file.st_uid == exe.st_uid) &&
         (file.st_mode & WRITABLE_BY_OTHERS) == 0;
}

}  // namespace

bool trusted(const File& file, const File& exe) {
  struct stat st;
  struct stat exe_st;
  return ::fstat(fdOf(file.native()), &st) == 0 && ::fstat(fdOf(exe.native()), &exe_st) == 0 &&
         trustedStat(st, exe_st);
}

Found judgeFound(const std::string& path, const File& exe) {
  Found found;
  found.file = File::open(path, File::Mode::read_no_follow);
  if (!found.file.isOpen()) {
    // With O_NOFOLLOW a symbolic link fails with ELOOP, dangling or not:
    // ENOENT means that no entry at all has the name, ENAMETOOLONG that
    // none can have it.
    if (errno == ENOENT || errno == ENAMETOOLONG) found.kind = Found::Kind::nothing;
    return found;
  }
  struct stat st;
  struct stat exe_st;
  if (::fstat(fdOf(found.file.native()), &st) == 0 && ::fstat(fdOf(exe.native()), &exe_st) == 0 &&
      trustedStat(st, exe_st)) {
    found.kind = Found::Kind::trusted;
    found.info = infoOf(st);
  } else {
    found.file.close();
  }
  return found;
}

namespace {

// What statx tells of `path` (a symbolic link not followed), its attributes
// included; nullopt when it fails.
std::optional<struct statx> statxOf(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) {
    return std::nullopt;
  }
  return st;
}

// Whether this process has the capability `cap` in its effective set.
bool hasCapability(unsigned cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return ((data[cap / 32].effective >> (cap % 32)) & 1) != 0;
}

}  // namespace

bool renameCanReplace(const std::string& path) {
  // The attributes that no rename gets past, on the name that goes and on
  // its directory: an append-only directory lets no name leave it, not even
  // the temporary one renamed from.
  constexpr std::uint64_t FIXED = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  const auto dir = statxOf(directoryOf(path));
  if (!dir || (dir->stx_attributes & FIXED) != 0) return false;
  const auto target = statxOf(path);
  if (!target) return errno == ENOENT;
  if (S_ISDIR(target->stx_mode) || (target->stx_attributes & (FIXED | STATX_ATTR_MOUNT_ROOT))) {
    return false;
  }
  if ((dir->stx_mode & S_ISVTX) == 0) return true;
  const uid_t me = ::geteuid();
  return target->stx_uid == me || dir->stx_uid == me || hasCapability(CAP_FOWNER);
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

std::optional<std::uint64_t> fileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

PathParts splitPath(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool refusedName(std::string_view) {
  return false;
}

bool syncDirectoryOf(const std::string& path) {
  const std::string dir = directoryOf(path);
  const int fd = retry([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  const bool ok = retry([&] { return ::fsync(fd); }) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace common
