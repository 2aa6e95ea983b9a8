// The temporary names of the files written whole (whole_file.h), the same
// on every platform: the name's directory, then the tool's prefix, eight hex
// digits and ".tmp" (21 characters with a prefix of nine, short enough to
// fit wherever the name does).
#pragma once

#include <cstdint>
#include <string>

namespace common {

// Tries of a fresh temporary name after a clash: the names are random, so
// this many clashes in a row do not happen, whatever was left behind.
inline constexpr int TEMP_NAME_TRIES = 10000;

// A fresh temporary name beside `path`, different on every call; `seed`,
// asked once per run, gives what makes the run's names differ from
// another's (its process id and the time).
std::string tempName(const std::string& path, const std::string& prefix, std::uint64_t (*seed)());

}  // namespace common
