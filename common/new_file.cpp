#include "new_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace common {

NewFile::NewFile(std::string path) : path_(std::move(path)) {
  // The process id keeps concurrent runs apart; the counter steps over names
  // left behind by a run that was killed.
  const std::string stem = path_ + ".tmp" + std::to_string(::getpid()) + ".";
  for (int k = 0; k < 100 && !file_.isOpen(); ++k) {
    temp_ = stem + std::to_string(k);
    file_ = File::open(temp_, File::Mode::create_new);
    if (!file_.isOpen() && errno != EEXIST) break;  // not a clash: it cannot be created
  }
  ok_ = file_.isOpen();
  if (!ok_) temp_.clear();
}

NewFile::~NewFile() {
  if (committed_ || temp_.empty()) return;
  file_.close();
  removeName(temp_);
}

bool NewFile::append(const void* data, std::size_t n) {
  ok_ = ok_ && file_.writeAt(data, n, size_) == n;
  size_ += n;
  return ok_;
}

NewFile::Commit NewFile::commit(bool keep_existing, std::optional<unsigned> permissions) {
  ok_ = ok_ && file_.sync() && (!permissions || file_.setPermissions(*permissions));
  ok_ = file_.close() && ok_;
  if (!ok_) return Commit::failed;
  bool exists = false;
  const bool renamed =
      keep_existing ? renameNoReplace(temp_, path_, exists) : renameOver(temp_, path_);
  if (!renamed) {
    ok_ = false;
    return exists ? Commit::exists : Commit::failed;
  }
  committed_ = true;
  // The rename itself reaches the disk with the directory; a failure here
  // cannot be undone and leaves the new file in place.
  syncDirectoryOf(path_);
  return Commit::done;
}

}  // namespace common
