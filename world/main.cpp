#include <ostream>

#include "fd_out.h"
#include "mapsift.h"
#include "startup.h"

int main(int argc, char** argv) {
  if (!common::startUp()) return 1;
  // Standard output straight to descriptor 1: every line is built whole and
  // flushed, so a stream buffer would only copy it once more.
  common::FdOut standard_output(1);
  std::ostream out(&standard_output);
  return mapsift::run({argv, argv + argc}, out);
}
