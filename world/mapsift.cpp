#include "mapsift.h"

#include <utility>

#include "world.h"

namespace mapsift {

int run(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 2) {
    out << "Syntax: mapsift path/to/file.wld" << std::endl;
    return 1;
  }
  const std::string& path = args[1];
  // The whole file (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_WORLD_BYTES);
  if (!input) {
    out << "Unable to open file: " << path << std::endl;
    return 1;
  }
  WorldReader in(std::move(*input));
  return dumpWorld(in, out) ? 0 : 1;
}

}  // namespace mapsift
