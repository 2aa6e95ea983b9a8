// A file written whole or not at all: a new one, or one that replaces the
// file that has its name (patch.idc). Where the file system can, its bytes
// go to a new file with no name in the same directory (O_TMPFILE), which a
// SIGKILL or a power loss simply discards; elsewhere (no O_TMPFILE, or no
// /proc through which to name such a file) to a new temporary file
// beside it with a short name of fixed length ("<prefix><8 hex digits>.tmp",
// created exclusively, another name tried where one exists already). Either
// way it is made with mode 0600 (File::PRIVATE), so that no other user can
// open it while it is written, even under a temporary name in a shared
// directory, and gets its final mode only once whole. The file is flushed to
// disk and only then given its name. A failure at any step, a signal that
// ends the run, running out of memory, or the end of the object before
// commit(), leaves no temporary file and whatever had the name before
// exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file.h"
#include "signals.h"

namespace common {

// What a whole file is given just before it takes its name.
struct FinalMode {
  unsigned permissions;
  // The group to give it. Where its owner may not (they are no member of
  // it), the group bits are dropped from `permissions` instead: the file
  // keeps the group it was made with, which may be the directory's (a
  // setgid directory), and that group is given nothing.
  std::optional<std::uint64_t> group = std::nullopt;
};

class WholeFile {
 public:
  // Creates the file that will become `path`, mode 0600 until commit();
  // ok() tells whether that worked. A temporary name, where one is needed,
  // begins with `temp_prefix`, the tool's own.
  WholeFile(std::string path, std::string_view temp_prefix);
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
  // Flushes the data to disk, gives the file `mode` when set (else it stays
  // 0600), and gives it the name: over what has the name (a link is
  // replaced, not followed), or, with `keep_existing`, only where nothing has
  // it yet (`exists` then). The directory is flushed after.
  [[nodiscard]] Commit commit(bool keep_existing, std::optional<FinalMode> mode = std::nullopt);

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
  std::string temp_prefix_;
  std::string temp_;  // the temporary file's name while it has one
  std::optional<AbruptEndUndo> remove_temp_;
  File file_;
  std::uint64_t size_ = 0;
  bool ok_ = false;
  bool directory_synced_ = false;
};

}  // namespace common
