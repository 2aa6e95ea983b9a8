/*
 * Slides one fixed buffer over the source, dropping the bytes before the caller's position only
 * when another chunk might not fit.
 */
#include "find_reader.h"

#include <algorithm>

namespace farlink {

Window::Window(ExeSource& source, std::size_t chunk, std::uint64_t limit)
    : source_(source),
      chunk_(std::min(chunk, BUFFER_BYTES / 2)),
      limit_(limit),
      bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(BUFFER_BYTES)) {}

bool Window::readMore(std::uint64_t keep_from) {
  if (ended_ || failed_ || tooLarge()) return false;
  if (end_ - base_ + chunk_ > BUFFER_BYTES) {
    // Old and new places may overlap, hence memmove. The caller must keep at most BUFFER_BYTES -
    // chunk_ bytes, so that the read below fits.
    std::memmove(bytes_.get(), bytesAt(keep_from), end_ - keep_from);
    base_ = keep_from;
  }
  // One byte past the limit tells that the file holds more.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, limit_ + 1 - end_));
  const std::size_t got = source_.read(bytes_.get() + (end_ - base_), want);
  end_ += got;
  if (source_.failed()) failed_ = true;
  if (got < want) ended_ = true;
  return !failed_ && !tooLarge();
}

bool Window::readTo(std::uint64_t position) {
  while (end_ < position) {
    // A file that ends early still gives true, with end_ short of `position`, so callers must
    // check end().
    if (!readMore(base_)) return !failed_ && !tooLarge();
  }
  return true;
}

}  // namespace farlink
