#include "input.h"

#include <algorithm>
#include <cstring>

#include "file.h"
#include "prefault.h"
#include "stream.h"

namespace common {

bool Input::copy(void* dst, std::size_t n, std::uint64_t offset) const {
  if (!holds(offset, n)) return false;
  if (n > 0) std::memcpy(dst, bytes.get() + offset, n);
  return true;
}

std::size_t Input::copyZeroFilled(void* dst, std::size_t n, std::uint64_t offset) const {
  const std::size_t there = offset >= size ? 0 : std::min<std::uint64_t>(n, size - offset);
  if (there > 0) std::memcpy(dst, bytes.get() + offset, there);
  std::memset(static_cast<std::uint8_t*>(dst) + there, 0, n - there);
  return there;
}

namespace {

// A pipe's or device's first buffer; it doubles as the input goes on.
constexpr std::size_t FIRST_CAPACITY = 64 * 1024;

// From this size on, a buffer asks for huge pages: filling fresh memory costs
// a page fault per 4 KiB page, which for an EXE of tens of MiB takes longer
// than reading the file.
constexpr std::size_t HUGE_PAGES_FROM = std::size_t{4} << 20;

// A buffer of `n` bytes, uninitialised: every byte kept is one the file
// filled. A large one is advised to take huge pages (advice that the kernel
// may ignore, and its failure changes nothing).
std::unique_ptr<std::uint8_t[]> buffer(std::size_t n) {
  auto b = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  if (n >= HUGE_PAGES_FROM) adviseHugePages(b.get(), n);
  return b;
}

}  // namespace

std::optional<Input> readInput(const std::string& path, std::size_t limit, Rest rest,
                               bool no_follow) {
  File file = path == "-" ? File::standardInput()
              : no_follow ? File::open(path, File::Mode::read_no_follow)
                          : File::open(path, File::Mode::read);
  if (!file.isOpen()) return std::nullopt;
  const auto read = [&](std::uint8_t* dst, std::size_t n) { return file.read(dst, n); };
  const auto failed = [&] { return file.failed(); };
  // A regular file says its size; a file that has grown since is read on
  // into a larger buffer, as a pipe is.
  const auto known = file.regularSize();
  Input in;
  if (known && *known > limit) {
    in.more = true;
    if (rest == Rest::refused) return in;
  }
  std::size_t capacity = known ? static_cast<std::size_t>(std::min<std::uint64_t>(*known, limit))
                               : std::min(FIRST_CAPACITY, limit);
  in.bytes = buffer(capacity);
  for (;;) {
    in.size += read(in.bytes.get() + in.size, capacity - in.size);
    if (failed()) return std::nullopt;
    if (in.size < capacity || in.more) break;
    // Full: one byte more tells whether the file goes on, before a larger
    // buffer is paid for; at the limit, that it holds more.
    std::uint8_t next;
    if (read(&next, 1) == 0) {
      if (failed()) return std::nullopt;
      break;
    }
    if (capacity == limit) {
      in.more = true;
      break;
    }
    const std::size_t larger = std::min(limit, std::max(capacity * 2, FIRST_CAPACITY));
    auto grown = buffer(larger);
    if (in.size > 0) std::memcpy(grown.get(), in.bytes.get(), in.size);
    grown[in.size++] = next;
    in.bytes = std::move(grown);
    capacity = larger;
  }
  if (in.more && rest == Rest::refused) return Input{nullptr, 0, true};
  return in;
}

}  // namespace common
