// One wrapper around the POSIX calls both tools make on files, so that every
// call is checked in one place: interrupted calls are retried, short reads
// and writes are continued, and every failure is reported to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace common {

class File {
 public:
  enum class Mode {
    read,        // an existing file, read only
    read_write,  // an existing file, read and written; never created or truncated
    create_new,  // a new file, written only; fails when the name exists as
                 // anything (a symbolic link included, which is never followed).
                 // Its mode is 0666 less the umask.
  };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens `path`; isOpen() tells whether that worked, and errno why not.
  static File open(const std::string& path, Mode mode);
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
  // from the start of `src`: `n`, or fewer when a write failed.
  std::size_t writeAt(const void* src, std::size_t n, std::uint64_t offset);

  // Takes an exclusive advisory lock on the whole file (flock), waiting for
  // other holders. It goes with the descriptor and ends when it is closed.
  bool lock();

  // The file's size and permission bits, from the open descriptor.
  std::optional<std::uint64_t> size() const;
  std::optional<unsigned> permissions() const;
  bool setPermissions(unsigned bits);

  // Hands the file's data to the disk and waits for it (fdatasync).
  bool sync();

  // Closes the file. False when the close reports an error, which for a
  // written file can mean the data never reached it.
  bool close();

  // Whether a read has met an error (not merely the end of the file).
  bool failed() const { return failed_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool failed_ = false;
};

// The size of the file at `path` in bytes (symbolic links followed), or -1
// when it cannot be learnt. Opens nothing.
std::int64_t fileSize(const std::string& path);

// Whether anything at all (a symbolic link included, dangling or not) is
// known to have the name `path`.
bool nameExists(const std::string& path);

// Renames `from` to `to`, replacing what `to` names; and the same, failing
// when `to` exists (`exists` is then set).
bool renameOver(const std::string& from, const std::string& to);
bool renameNoReplace(const std::string& from, const std::string& to, bool& exists);

// Removes the name `path`. False when it cannot.
bool removeName(const std::string& path);

// Flushes the directory holding `path` to disk, so that a rename into it
// lasts. False when it cannot.
bool syncDirectoryOf(const std::string& path);

// The whole of a file, read into memory up to a bound. Reading it at once,
// before any output, means a read error is told apart from a short file and
// works the same on a pipe, which cannot seek.
struct Input {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;

  // Copies the `n` bytes at `offset` into `dst`; false, copying nothing, when
  // the input ends before them.
  bool copy(void* dst, std::size_t n, std::uint64_t offset) const;
  // Copies what the input holds of the `n` bytes at `offset` into `dst` and
  // zero-fills the rest of it; returns how many bytes came from the input.
  std::size_t copyZeroFilled(void* dst, std::size_t n, std::uint64_t offset) const;
};
// Reads `path` ("-": standard input) up to `limit` bytes; more is never
// read. nullopt when it cannot be opened or a read fails.
std::optional<Input> readInput(const std::string& path, std::size_t limit);

}  // namespace common
