#include "mapsift.h"

#include <memory>

#include "world.h"

namespace mapsift {

int run(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() != 2) {
    out << "Syntax: mapsift path/to/file.wld" << std::endl;
    return 1;
  }
  const std::string& path = args[1];
  auto in = std::make_unique<WorldReader>();
  if (!in->open(path)) {
    out << "Unable to open file: " << path << std::endl;
    return 1;
  }
  dumpWorld(*in, out);
  return 0;
}

}  // namespace mapsift
