/*
 * Derives sibling and parent paths from splitPath's directory part, which keeps its trailing
 * separator, so a name appends directly.
 */
#include "file.h"

#include <string>

namespace common {

std::string beside(std::string_view path, std::string_view name) {
  std::string result(splitPath(path).directory);
  result += name;
  return result;
}

std::string directoryOf(const std::string& path) {
  const std::string_view directory = splitPath(path).directory;
  return directory.empty() ? "." : std::string(directory);
}

}  // namespace common
