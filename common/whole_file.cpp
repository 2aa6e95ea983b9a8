#include "whole_file.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace common {

namespace {

// Tries of a fresh temporary name after a clash: the names are random, so
// this many clashes in a row do not happen, whatever was left behind.
constexpr int NAME_TRIES = 10000;

// A temporary name beside `path`: its directory, then `prefix`, eight hex
// digits and ".tmp" (21 characters with a prefix of nine, short enough
// to fit wherever `path` does).
std::string tempName(const std::string& path, const std::string& prefix) {
  static std::uint64_t state = 0;
  if (state == 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<std::uint64_t>(::getpid()) << 32) ^
            static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ 0x9e3779b97f4a7c15u;
  }
  // xorshift64: different on every call, from a seed that differs per run.
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string name = prefix + "00000000.tmp";
  for (std::size_t i = 0; i < 8; ++i) name[prefix.size() + i] = DIGITS[(state >> (4 * i)) & 0xf];
  return beside(path, name);
}

// Removes the temporary file a WholeFile names; safe in a signal handler.
void removeTemp(const void* context) {
  ::unlink(static_cast<const std::string*>(context)->c_str());
}

}  // namespace

WholeFile::WholeFile(std::string path, std::string_view temp_prefix)
    : path_(std::move(path)), temp_prefix_(temp_prefix) {
  file_ = File::openUnnamed(directoryOf(path_));
  if (file_.isOpen() && !file_.linkable()) {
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
  const long name_max = file_.isOpen() ? file_.nameMax() : -1;
  ok_ = file_.isOpen() && (name_max < 0 || name_length <= static_cast<std::size_t>(name_max));
}

WholeFile::~WholeFile() {
  file_.close();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool WholeFile::createNamed() {
  for (int k = 0; k < NAME_TRIES; ++k) {
    temp_ = tempName(path_, temp_prefix_);
    // Registered before the file exists: a signal between the two finds no
    // file, which is harmless.
    remove_temp_.emplace(removeTemp, &temp_);
    file_ = File::open(temp_, File::Mode::create_new);
    if (file_.isOpen()) return true;
    const bool clash = errno == EEXIST;
    forgetTemp();
    if (!clash) break;  // nothing can be created here
  }
  return false;
}

bool WholeFile::linkNamed() {
  for (int k = 0; k < NAME_TRIES; ++k) {
    temp_ = tempName(path_, temp_prefix_);
    remove_temp_.emplace(removeTemp, &temp_);
    bool exists = false;
    if (file_.linkAs(temp_, exists)) return true;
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

WholeFile::Commit WholeFile::commit(bool keep_existing, std::optional<FinalMode> mode) {
  ok_ = ok_ && file_.sync();
  if (ok_ && mode) {
    // The group first: a change of group may clear mode bits.
    constexpr unsigned GROUP_BITS = 070;
    const bool grouped = !mode->group || file_.setGroup(*mode->group);
    ok_ = file_.setPermissions(grouped ? mode->permissions : mode->permissions & ~GROUP_BITS);
  }
  if (!ok_) return Commit::failed;
  bool exists = false;
  if (temp_.empty() && keep_existing) {
    // An unnamed file takes the name itself, which fails where it exists.
    if (!file_.linkAs(path_, exists)) {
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

}  // namespace common
