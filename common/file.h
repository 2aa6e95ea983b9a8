// One wrapper around the POSIX calls both tools make on files, so that every
// call is checked in one place: interrupted calls are retried, short reads
// and writes are continued, and every failure is reported to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

class File {
 public:
  enum class Mode {
    read,             // an existing file, read only
    read_write,       // an existing file, read and written; never created or truncated
    create_truncate,  // created, or emptied when it exists; written only
  };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens `path`; isOpen() tells whether that worked.
  static File open(const std::string& path, Mode mode);

  bool isOpen() const { return fd_ >= 0; }

  // Reads up to `n` bytes at the current position into `dst`. Returns the
  // number of bytes stored: fewer than `n` only at the end of the file or on
  // an error, which failed() then reports.
  std::size_t read(void* dst, std::size_t n);

  // Reads up to `n` bytes at file offset `offset`, like read().
  std::size_t readAt(void* dst, std::size_t n, std::uint64_t offset);

  // Writes all `n` bytes at the current position, or at `offset`. False on
  // any failure.
  bool write(const void* src, std::size_t n);
  bool writeAt(const void* src, std::size_t n, std::uint64_t offset);

  // Sets the position for read() and write(). False on failure.
  bool seek(std::uint64_t offset);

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

}  // namespace common
