// One wrapper around the POSIX calls both tools make on files, so that every
// call is checked in one place: interrupted calls are retried, short reads
// and writes are continued, and every failure is reported to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// What fstat or stat tells of a file.
struct FileInfo {
  bool regular;  // a regular file (not a directory, device, FIFO or socket)
  std::uint64_t size;
  std::uint64_t device;  // with `inode`, names the file whatever its path
  std::uint64_t inode;
  unsigned permissions;  // the mode's low 12 bits
  std::uint64_t owner;   // the owner's user id
  std::uint64_t group;   // the group's id
  std::uint64_t links;   // the number of names (hard links) the file has
};

class File {
 public:
  enum class Mode {
    read,            // an existing file, read only
    read_no_follow,  // the same, but a symbolic link fails the open, and a FIFO
                     // opens without waiting for a writer
    read_write,      // an existing file, read and written; never created or truncated
    create_new,      // a new file, written only; fails when the name exists as
                     // anything (a symbolic link included, which is never followed).
                     // Its mode is PRIVATE less the umask.
  };
  // The mode of every file the tools create, until it is whole and is given
  // its own: no group or other bit, whatever the umask, so that no one else
  // can open it while it is written.
  static constexpr unsigned PRIVATE = 0600;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens `path`; isOpen() tells whether that worked, and errno why not.
  static File open(const std::string& path, Mode mode);
  // A new file with no name in the directory `dir` (O_TMPFILE), written
  // only, mode PRIVATE less the umask: it vanishes with its descriptor
  // unless linkAs() names it. isOpen() false, errno EOPNOTSUPP, EISDIR or
  // EINVAL, where the file system cannot make one.
  static File openUnnamed(const std::string& dir);
  // A file of its own on standard input (a duplicate of descriptor 0).
  static File standardInput();

  bool isOpen() const { return fd_ >= 0; }

  // A second descriptor on the same open file, sharing its position and its
  // lock; isOpen() false when none can be made.
  File duplicate() const;

  // Reads up to `n` bytes at the current position into `dst`. Returns the
  // number of bytes stored: fewer than `n` only at the end of the file or on
  // an error, which failed() then reports.
  std::size_t read(void* dst, std::size_t n);

  // Reads up to `n` bytes at file offset `offset`, like read().
  std::size_t readAt(void* dst, std::size_t n, std::uint64_t offset);

  // Writes `n` bytes at file offset `offset`. Returns how many were written
  // from the start of `src`: `n`, or fewer when a write failed, which
  // failed() then reports. Makes no call but pwrite: safe in a signal handler.
  std::size_t writeAt(const void* src, std::size_t n, std::uint64_t offset);

  // Takes an exclusive advisory lock on the whole file (flock) without
  // waiting. It goes with the descriptor (and its duplicates) and ends when
  // the last of them is closed.
  enum class Lock { taken, held_elsewhere, failed };
  Lock tryLock();

  // What fstat tells of the open file; nullopt when it fails.
  std::optional<FileInfo> info() const;
  // The size of a regular file; nullopt for anything else.
  std::optional<std::uint64_t> regularSize() const;
  bool setPermissions(unsigned bits);
  // Gives the file the group `group` (fchown), which its owner may do only
  // for a group they are a member of. False when it cannot.
  bool setGroup(std::uint64_t group);

  // The longest name the file's file system takes, or -1 when it sets none.
  long nameMax() const;

  // Hands the file's data to the disk and waits for it (fdatasync). Safe in a
  // signal handler.
  bool sync();

  // Gives an unnamed file (openUnnamed) the name `path`, never over anything
  // that has it (`exists` then). False when it cannot.
  bool linkAs(const std::string& path, bool& exists);
  // Whether linkAs() can name this unnamed file: it goes through the
  // descriptor's entry in /proc, which a chroot or a sandbox may lack.
  bool linkable() const;

  // Makes the file's first `n` bytes take room on the disk (fallocate, or
  // zeros written where the file system cannot), so that a later write of
  // that many bytes does not find the disk full. False when there is no room.
  bool reserve(std::uint64_t n);

  // Closes the file. False when the close reports an error, which for a
  // written file can mean the data never reached it.
  bool close();

  // Whether a read or a write has met an error (not merely the end of the file).
  bool failed() const { return failed_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool failed_ = false;
};

// What stat tells of `path` (symbolic links followed); nullopt when it fails.
std::optional<FileInfo> pathInfo(const std::string& path);

// What a run finds at a name it would use for a file of its own (a
// journal's, a backup's), judged by the one rule of what it trusts.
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
// symbolic link or waiting for a writer, and judged on what the descriptor
// holds, so that nothing can be swapped in between: it is trusted only as a
// regular file with one link, owned by this process's effective user or by
// `owner` (the user whose file the run would change, who could write it
// anyway), that no group and no other can write. In a directory that others
// can write in, anyone can put a file at any free name; a file that passes
// could only have been written by a user who had the run's power already.
// A link (dangling or not), a second name of a file, a directory, a FIFO,
// another user's file, one others can write, or one that cannot be opened is
// untrusted.
Found judgeFound(const std::string& path, std::uint64_t owner);

// Whether a rename can give `path` to a new file of this process's made in
// the same directory: where nothing has the name, whether the directory lets
// a name go (it is neither append-only nor immutable); where something has
// it, whether that may be replaced too. No rename replaces a directory, a
// mount point (a bind mount from the same file system included, which
// shares its directory's device number), or a file that is immutable or
// append-only; in a sticky directory, only a file of this process's
// effective user or of the directory's owner, or any with CAP_FOWNER.
bool renameCanReplace(const std::string& path);

// This process's umask, which a new file's mode is taken less of.
unsigned creationMask();

// Renames `from` to `to`, failing when `to` exists (`exists` is then set).
bool renameNoReplace(const std::string& from, const std::string& to, bool& exists);

// The most bytes a file may hold under this process's file-size limit
// (RLIMIT_FSIZE); nullopt when there is no limit.
std::optional<std::uint64_t> fileSizeLimit();

// A path split at its last "/": the directory part, with its "/" (empty for
// a plain name), and the name in it.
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
// removal in it lasts. False when it cannot.
bool syncDirectoryOf(const std::string& path);

}  // namespace common
