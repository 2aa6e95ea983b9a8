// A file written whole or not at all: its bytes go to a new temporary file
// beside it (created exclusively, never through an existing name), which is
// flushed to disk and only then renamed to the file's name. A failure at any
// step, or the end of the object before commit(), removes the temporary file
// and leaves whatever had the name before exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "file.h"

namespace common {

class NewFile {
 public:
  // Creates the temporary file for `path`; ok() tells whether that worked.
  explicit NewFile(std::string path);
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // False once anything has failed.
  bool ok() const { return ok_; }

  // Appends `n` bytes.
  bool append(const void* data, std::size_t n);

  enum class Commit { done, exists, failed };
  // Flushes the data to disk, gives the file `permissions` when set, and
  // renames it to the name: over what has the name (a link is replaced, not
  // followed), or, with `keep_existing`, only where nothing has it yet
  // (`exists` then).
  Commit commit(bool keep_existing, std::optional<unsigned> permissions = std::nullopt);

 private:
  std::string path_;
  std::string temp_;
  File file_;
  std::uint64_t size_ = 0;
  bool ok_ = false;
  bool committed_ = false;
};

}  // namespace common
