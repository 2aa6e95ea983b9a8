// One wrapper around the calls both tools make on files, so that every call
// is checked in one place: interrupted calls are retried, short reads and
// writes are continued, and every failure is reported to the caller. It
// speaks of what the tools need of a file (its identity, whether it can be
// trusted, a lock, a flush), not of how the platform gives it: file_posix.cpp
// and file_windows.cpp each keep these promises their own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// What the tools need to know of an open file, or of a name.
struct FileInfo {
  bool regular;  // a regular file (not a directory, device, FIFO or socket)
  std::uint64_t size;
  // With `inode`, names the file whatever its path: the device and inode
  // numbers on POSIX; on Windows the volume's serial number and the file's
  // index on it.
  std::uint64_t device;
  std::uint64_t inode;
};

class File {
 public:
  enum class Mode {
    read,            // an existing file, read only
    read_no_follow,  // the same, but a link (a symbolic link, a reparse point)
                     // fails the open, and a FIFO opens without waiting for a writer
    read_write,      // an existing file, read and written; never created or truncated
  };
  // The platform's own handle of an open file: a descriptor on POSIX, a
  // HANDLE on Windows. -1 is none on both.
  using Native = std::intptr_t;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens `path`; isOpen() tells whether that worked.
  static File open(const std::string& path, Mode mode);
  // A file of its own on standard input (a duplicate of descriptor 0).
  static File standardInput();
  // Takes over `native`, which the File closes; for the platform's own files.
  static File adopt(Native native) { return File(native); }

  bool isOpen() const { return native_ != -1; }
  Native native() const { return native_; }

  // A second handle on the same open file, sharing its lock; isOpen() false
  // when none can be made.
  File duplicate() const;

  // Reads up to `n` bytes at the current position into `dst`. Returns the
  // number of bytes stored: fewer than `n` only at the end of the file or on
  // an error, which failed() then reports.
  std::size_t read(void* dst, std::size_t n);

  // Reads up to `n` bytes at file offset `offset`, like read().
  std::size_t readAt(void* dst, std::size_t n, std::uint64_t offset);

  // Writes `n` bytes at file offset `offset`. Returns how many were written
  // from the start of `src`: `n`, or fewer when a write failed, which
  // failed() then reports. Safe in a signal handler (and in Windows' console
  // handler).
  std::size_t writeAt(const void* src, std::size_t n, std::uint64_t offset);

  // Takes an exclusive advisory lock on the file without waiting: one that
  // readers never meet. It goes with the handle (and its duplicates) and
  // ends when the last of them is closed.
  enum class Lock { taken, held_elsewhere, failed };
  Lock tryLock();

  // What the open file is; nullopt when that cannot be read.
  std::optional<FileInfo> info() const;
  // The size of a regular file; nullopt for anything else.
  std::optional<std::uint64_t> regularSize() const;

  // Hands the file's data to the disk and waits for it. Safe in a signal
  // handler.
  bool sync();

  // Makes the file's first `n` bytes take room on the disk, so that a later
  // write of that many bytes does not find the disk full. False when there
  // is no room.
  bool reserve(std::uint64_t n);

  // Closes the file. False when the close reports an error, which for a
  // written file can mean the data never reached it.
  bool close();

  // Whether a read or a write has met an error (not merely the end of the file).
  bool failed() const { return failed_; }

 private:
  explicit File(Native native) : native_(native) {}
  Native native_ = -1;
  bool failed_ = false;
};

// What `path` is (links followed); nullopt when it cannot be read.
std::optional<FileInfo> pathInfo(const std::string& path);

// The one rule of what a run trusts as a file of its own that it finds
// (a journal, a backup): `file`, open for reading on it, is trusted only as a
// regular file with one name (no link of any kind: none is ever followed),
// owned by the user this process runs as or by the owner of `exe` (the user
// whose file the run would change, who could write it anyway), that no one
// else can write. In a directory that others can write in, anyone can put a
// file at any free name; a file that passes could only have been written by
// a user who had the run's power already.
//   POSIX: owned by the effective user or the EXE's, one link, no group or
//   other write bit.
//   Windows: no reparse point, one link, a disk file, owned by the token's
//   user or the EXE's owner, and no allow-ACE that grants a write right to
//   anyone but its owner, SYSTEM and Administrators (a NULL DACL grants all).
//   On a volume without ACLs (FAT, exFAT) whoever can write the file can
//   write the EXE: there it is trusted.
bool trusted(const File& file, const File& exe);

// What a run finds at a name it would use for a file of its own (a
// journal's, a backup's), judged by trusted().
struct Found {
  enum class Kind {
    nothing,    // no entry has the name
    trusted,    // `file` is open on it for reading, `info` tells of it
    untrusted,  // anything else
  };
  Kind kind = Kind::untrusted;
  File file;
  FileInfo info{};
};

// Judges what has the name `path`. The file is opened without following a
// link or waiting for a writer, and judged on what the open file is, so that
// nothing can be swapped in between. A link (dangling or not), a second name
// of a file, a directory, a FIFO, another user's file, one others can write,
// or one that cannot be opened is untrusted.
Found judgeFound(const std::string& path, const File& exe);

// Whether a rename can give `path` to a new file of this process's made in
// the same directory: where nothing has the name, whether the directory lets
// a name go; where something has it, whether that may be replaced too.
//   POSIX: no rename replaces a directory, a mount point (a bind mount from
//   the same file system included), or a file that is immutable or
//   append-only, nor leaves an append-only or immutable directory; in a
//   sticky directory, only a file of this process's effective user or of the
//   directory's owner, or any with CAP_FOWNER.
//   Windows: no rename replaces a directory, a read-only file, or a file
//   that another program holds open without letting it be deleted.
bool renameCanReplace(const std::string& path);

// Removes the name `path`. False when it cannot. Safe in a signal handler.
bool removeFile(const std::string& path);

// The most bytes a file may hold under this process's file-size limit
// (RLIMIT_FSIZE); nullopt when there is no limit (always on Windows).
std::optional<std::uint64_t> fileSizeLimit();

// Whether the platform refuses `name`, a plain file name, as the name of a
// file the run would patch: on Windows a reserved device name (CON, NUL, AUX,
// PRN, COM1-9, LPT1-9, with any extension) and a name ending in a dot or a
// blank, which Windows would take for another file's. None on POSIX.
bool refusedName(std::string_view name);

// A path split at its last separator ("/"; on Windows "\" too): the
// directory part, with its separator (empty for a plain name), and the name
// in it.
struct PathParts {
  std::string_view directory;
  std::string_view name;
};
PathParts splitPath(std::string_view path);

// The path of the file named `name` beside `path`, in the same directory.
std::string beside(std::string_view path, std::string_view name);

// The directory that holds `path`: its directory part, or "." for a plain
// name.
std::string directoryOf(const std::string& path);

// Flushes the directory holding `path` to disk, so that a rename, link or
// removal in it lasts. False when it cannot. On Windows, where the volume
// does not flush a directory, the files' own flushes stand in for it.
bool syncDirectoryOf(const std::string& path);

}  // namespace common
