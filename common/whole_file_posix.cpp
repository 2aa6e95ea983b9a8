// The POSIX side of whole_file.h: an unnamed file (O_TMPFILE) named by
// linkat through /proc, or a named temporary file where there is none.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "files_posix.h"
#include "temp_name.h"
#include "whole_file.h"

namespace common {

namespace {

// The mode of every file the tools create, until it is whole and is given
// its own: no group or other bit, whatever the umask, so that no one else
// can open it while it is written.
constexpr mode_t PRIVATE = 0600;
// What a file for anyone gets, less the umask.
constexpr mode_t NEW_FILE_MODE = 0666;
// The most of the EXE's mode that its backup gets (FinalPermissions::backupOf).
constexpr mode_t BACKUP_MODE_BITS = 0755;

using posix::retry;

int fdOf(const File& file) {
  return static_cast<int>(file.native());
}

// A new file with no name in the directory `dir` (O_TMPFILE), written only,
// mode PRIVATE less the umask: it vanishes with its descriptor unless
// linkAs() names it. isOpen() false, errno EOPNOTSUPP, EISDIR or EINVAL,
// where the file system cannot make one.
File openUnnamed(const std::string& dir) {
  return File::adopt(
      retry([&] { return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, PRIVATE); }));
}

// A new file named `path`, written only; fails when the name exists as
// anything (a symbolic link included, which is never followed). Its mode is
// PRIVATE less the umask.
File createNew(const std::string& path) {
  return File::adopt(retry(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE); }));
}

// The descriptor's entry in /proc, which names the file it has open.
struct SelfFd {
  char path[32];
  explicit SelfFd(int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
};

// Gives an unnamed file (openUnnamed) the name `path`, never over anything
// that has it (`exists` then). False when it cannot.
bool linkAs(const File& file, const std::string& path, bool& exists) {
  // The descriptor's entry in /proc names the unnamed file; linking it
  // through AT_EMPTY_PATH instead would need a capability.
  const SelfFd self(fdOf(file));
  const int r = ::linkat(AT_FDCWD, self.path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  exists = r != 0 && errno == EEXIST;
  return r == 0;
}

// Whether linkAs() can name this unnamed file: it goes through the
// descriptor's entry in /proc, which a chroot or a sandbox may lack.
bool linkable(const File& file) {
  const SelfFd self(fdOf(file));
  struct stat by_name;
  struct stat open;
  return ::stat(self.path, &by_name) == 0 && ::fstat(fdOf(file), &open) == 0 &&
         by_name.st_dev == open.st_dev && by_name.st_ino == open.st_ino;
}

bool setPermissions(const File& file, unsigned bits) {
  return retry([&] { return ::fchmod(fdOf(file), static_cast<mode_t>(bits)); }) == 0;
}

// Gives the file the group `group` (fchown), which its owner may do only for
// a group they are a member of. False when it cannot.
bool setGroup(const File& file, std::uint64_t group) {
  return retry([&] {
           return ::fchown(fdOf(file), static_cast<uid_t>(-1), static_cast<gid_t>(group));
         }) == 0;
}

// This process's umask, which a new file's mode is taken less of.
unsigned creationMask() {
  // umask() sets the mask as it reads it: it is put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

// Renames `from` to `to`, failing when `to` exists (`exists` is then set).
bool renameNoReplace(const std::string& from, const std::string& to, bool& exists) {
  const int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  exists = r != 0 && errno == EEXIST;
  return r == 0;
}

// What makes this run's temporary names differ from another's.
std::uint64_t nameSeed() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
         (static_cast<std::uint64_t>(now.tv_sec) << 20);
}

// Removes the temporary file a WholeFile names; safe in a signal handler.
void removeTemp(const void* context) {
  ::unlink(static_cast<const std::string*>(context)->c_str());
}

}  // namespace

WholeFile::WholeFile(std::string path, std::string_view temp_prefix)
    : path_(std::move(path)), temp_prefix_(temp_prefix) {
  file_ = openUnnamed(directoryOf(path_));
  if (file_.isOpen() && !linkable(file_)) {
    // Without /proc the unnamed file could never be named: a named one
    // instead, from the start, so that a dry run checks what the run does.
    file_.close();
    createNamed();
  } else if (!file_.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    createNamed();
  }
  // A nameless file is made whatever its name is to be: a name too long for
  // the directory's file system fails now, before anything is written, and
  // so in a dry run's check as in the real run.
  const std::size_t name_length = splitPath(path_).name.size();
  const long name_max = file_.isOpen() ? ::fpathconf(fdOf(file_), _PC_NAME_MAX) : -1;
  ok_ = file_.isOpen() && (name_max < 0 || name_length <= static_cast<std::size_t>(name_max));
}

WholeFile::~WholeFile() {
  file_.close();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool WholeFile::createNamed() {
  for (int k = 0; k < TEMP_NAME_TRIES; ++k) {
    temp_ = tempName(path_, temp_prefix_, nameSeed);
    // Registered before the file exists: a signal between the two finds no
    // file, which is harmless.
    remove_temp_.emplace(removeTemp, &temp_);
    file_ = createNew(temp_);
    if (file_.isOpen()) return true;
    const bool clash = errno == EEXIST;
    forgetTemp();
    if (!clash) break;  // nothing can be created here
  }
  return false;
}

bool WholeFile::linkNamed() {
  for (int k = 0; k < TEMP_NAME_TRIES; ++k) {
    temp_ = tempName(path_, temp_prefix_, nameSeed);
    remove_temp_.emplace(removeTemp, &temp_);
    bool exists = false;
    if (linkAs(file_, temp_, exists)) return true;
    forgetTemp();
    if (!exists) break;
  }
  return false;
}

void WholeFile::forgetTemp() {
  remove_temp_.reset();
  temp_.clear();
}

bool WholeFile::append(const void* data, std::size_t n) {
  ok_ = ok_ && file_.writeAt(data, n, size_) == n;
  size_ += n;
  return ok_;
}

bool WholeFile::reserve(std::uint64_t n) {
  const auto limit = fileSizeLimit();
  ok_ = ok_ && (!limit || n <= *limit) && file_.reserve(n);
  return ok_;
}

WholeFile::Commit WholeFile::commit(bool keep_existing, FinalPermissions permissions) {
  ok_ = ok_ && file_.sync();
  if (ok_ && permissions.kind() == FinalPermissions::Kind::new_file) {
    ok_ = setPermissions(file_, NEW_FILE_MODE & ~creationMask());
  } else if (ok_ && permissions.kind() == FinalPermissions::Kind::backup) {
    // The group first: a change of group may clear mode bits.
    constexpr unsigned GROUP_BITS = 070;
    const bool grouped = setGroup(file_, permissions.group());
    ok_ = setPermissions(file_, grouped ? permissions.bits() : permissions.bits() & ~GROUP_BITS);
  }
  if (!ok_) return Commit::failed;
  bool exists = false;
  if (temp_.empty() && keep_existing) {
    // An unnamed file takes the name itself, which fails where it exists.
    if (!linkAs(file_, path_, exists)) {
      ok_ = false;
      return exists ? Commit::exists : Commit::failed;
    }
    if (!file_.close()) {
      ::unlink(path_.c_str());
      ok_ = false;
      return Commit::failed;
    }
  } else {
    // No call names an unnamed file over an existing name: it gets a
    // temporary name first, then is renamed over.
    if (temp_.empty() && !linkNamed()) {
      ok_ = false;
      return Commit::failed;
    }
    ok_ = file_.close();
    const bool renamed = ok_ && (keep_existing ? renameNoReplace(temp_, path_, exists)
                                               : ::rename(temp_.c_str(), path_.c_str()) == 0);
    if (!renamed) {
      ok_ = false;
      return exists ? Commit::exists : Commit::failed;
    }
    forgetTemp();
  }
  // The new name reaches the disk with the directory; a failure here cannot
  // be undone and leaves the new file in place.
  directory_synced_ = syncDirectoryOf(path_);
  return Commit::done;
}

std::optional<FinalPermissions> FinalPermissions::backupOf(const File& exe) {
  struct stat st;
  if (::fstat(fdOf(exe), &st) != 0) return std::nullopt;
  return FinalPermissions(Kind::backup, static_cast<unsigned>(st.st_mode & BACKUP_MODE_BITS),
                          static_cast<std::uint64_t>(st.st_gid));
}

}  // namespace common
