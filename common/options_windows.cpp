#include <windows.h>

#include "options.h"
#include "wide.h"

namespace common {

std::optional<std::string> enterDirectories(std::span<const std::string> dirs) {
  for (const std::string& dir : dirs) {
    // A name that no UTF-16 can stand for names no directory.
    const auto wide = utf16FromWtf8(dir);
    if (!wide || !::SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(wide->c_str()))) {
      return dir;
    }
  }
  return std::nullopt;
}

}  // namespace common
