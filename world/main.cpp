#include <ostream>

#include "fd_out.h"
#include "mapsift.h"
#include "startup.h"

int main(int argc, char** argv) {
  // With standard output closed every line is lost, and the run ends with
  // the status its form gives lost output (2 with --diff).
  const bool output_open = common::startUp();
  // Standard output straight to descriptor 1: every line is built whole and
  // flushed, so a stream buffer would only copy it once more.
  common::FdOut standard_output(1);
  std::ostream out(&standard_output);
  std::ostream lost(nullptr);
  return mapsift::run({argv, argv + argc}, output_open ? out : lost);
}
