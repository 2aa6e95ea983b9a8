/*
 * Applies chdir to each directory in turn; a failure leaves earlier changes in effect.
 */
#include <unistd.h>

#include "options.h"

namespace common {

std::optional<std::string> enterDirectories(std::span<const std::string> dirs) {
  for (const std::string& dir : dirs) {
    if (::chdir(dir.c_str()) != 0) return dir;
  }
  return std::nullopt;
}

}  // namespace common
