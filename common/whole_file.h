// A file written whole or not at all: a new one, or one that replaces the
// file that has its name (patch.idc). Its bytes go to a private new file
// that no other user can open while it is written, even in a shared
// directory, and that a failure, a signal, a SIGKILL or a power loss simply
// discards; it is flushed to disk, gets its final permissions, and only then
// takes its name. A failure at any step, a signal that ends the run,
// running out of memory, or the end of the object before commit(), leaves no
// temporary file and whatever had the name before exactly as it was.
//
// On POSIX, where the file system can, the file has no name at all until
// then (O_TMPFILE, named by linkat through /proc); elsewhere (no O_TMPFILE,
// or no /proc through which to name such a file) it is a new temporary file
// beside the name, with a short name of fixed length ("<prefix><8 hex
// digits>.tmp", created exclusively, another name tried where one exists
// already), mode 0600 until commit(), renamed over the name.
//
// On Windows it is such a temporary file from the start, opened with DELETE
// access and marked for deletion at once (FileDispositionInfo), so that the
// system removes it however the run ends; owned by the token's user, with a
// protected DACL that grants its owner alone anything. At commit it is
// flushed, unmarked and renamed by its handle (FileRenameInfo), and marked
// again if the rename fails.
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
class FinalPermissions {
 public:
  // Its owner's alone, as it was made: a file of the run's own (a journal).
  static FinalPermissions ownerOnly() { return FinalPermissions(Kind::owner_only); }
  // What a new file of the run's gets where it is made (patch.idc): on
  // POSIX mode 0666 less the umask; on Windows the DACL it inherits from its
  // directory.
  static FinalPermissions asNewFile() { return FinalPermissions(Kind::new_file); }
  // The backup of the (open) EXE `exe`, which is the way back and which no
  // one else may change; nullopt when what the EXE has cannot be read.
  //   POSIX: the EXE's permission bits and group, but never a set-user-ID,
  //   set-group-ID or sticky bit (root's copy of another user's set-user-ID
  //   EXE would run as root), nor a group or other write bit. Where its
  //   owner is no member of the group, the file keeps the group it was made
  //   with (which may be a setgid directory's), and that group is given
  //   nothing.
  //   Windows: the DACL a new file in its directory inherits, less any write
  //   right granted to anyone but its owner, SYSTEM and Administrators.
  static std::optional<FinalPermissions> backupOf(const File& exe);

  enum class Kind { owner_only, new_file, backup };
  Kind kind() const { return kind_; }
  // For a backup on POSIX: the mode's bits and the group to give.
  unsigned bits() const { return bits_; }
  std::uint64_t group() const { return group_; }

 private:
  explicit FinalPermissions(Kind kind, unsigned bits = 0, std::uint64_t group = 0)
      : kind_(kind), bits_(bits), group_(group) {}
  Kind kind_;
  unsigned bits_;
  std::uint64_t group_;
};

class WholeFile {
 public:
  // Creates the private file that will become `path`; ok() tells whether
  // that worked, and a name too long for the directory fails it. A temporary name, where one is
  // needed, begins with `temp_prefix`, the tool's own.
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
  // Flushes the data to disk, gives the file `permissions`, and gives it the
  // name: over what has the name (a link is replaced, not followed), or,
  // with `keep_existing`, only where nothing has it yet (`exists` then). The
  // directory is flushed after.
  [[nodiscard]] Commit commit(bool keep_existing,
                              FinalPermissions permissions = FinalPermissions::ownerOnly());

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
