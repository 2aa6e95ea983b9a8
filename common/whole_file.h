// A file written whole or not at all: a new one, or one that replaces the
// file that has its name (patch.idc). Where the file system can, its bytes
// go to a new file with no name in the same directory (O_TMPFILE), which a
// SIGKILL or a power loss simply discards; elsewhere (no O_TMPFILE, or no
// /proc through which to name such a file) to a new temporary file
// beside it with a short name of fixed length (".farlink-<8 hex digits>.tmp",
// created exclusively, another name tried where one exists already). The file
// is flushed to disk and only then given its name. A failure at any step, a
// signal that ends the run, running out of memory, or the end of the object
// before commit(), leaves no temporary file and whatever had the name before
// exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "file.h"
#include "signals.h"

namespace common {

class WholeFile {
 public:
  // Creates the file that will become `path`, mode `create_mode` less the
  // umask until commit() sets other permissions; ok() tells whether that
  // worked.
  explicit WholeFile(std::string path, unsigned create_mode = 0666);
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile();

  // False once anything has failed.
  bool ok() const { return ok_; }

  // Appends `n` bytes.
  [[nodiscard]] bool append(const void* data, std::size_t n);

  // Takes room for `n` bytes on the disk without writing them, within the
  // file-size limit: a dry run's stand-in for append() of that many bytes.
  [[nodiscard]] bool reserve(std::uint64_t n);

  enum class Commit { done, exists, failed };
  // Flushes the data to disk, gives the file `permissions` when set, and
  // gives it the name: over what has the name (a link is replaced, not
  // followed), or, with `keep_existing`, only where nothing has it yet
  // (`exists` then). The directory is flushed after.
  [[nodiscard]] Commit commit(bool keep_existing,
                              std::optional<unsigned> permissions = std::nullopt);

  // After a commit that is done: whether the directory's flush worked, so
  // that the new name lasts a power loss. Where it did not, the new file
  // still has its name.
  bool directorySynced() const { return directory_synced_; }

 private:
  // Creates a named temporary file beside path_: temp_ then names it.
  bool createNamed();
  // Names the unnamed file temp_, a fresh temporary name.
  bool linkNamed();
  void forgetTemp();

  std::string path_;
  unsigned create_mode_;
  std::string temp_;  // the temporary file's name while it has one
  std::optional<AbruptEndUndo> remove_temp_;
  File file_;
  std::uint64_t size_ = 0;
  bool ok_ = false;
  bool directory_synced_ = false;
};

}  // namespace common
