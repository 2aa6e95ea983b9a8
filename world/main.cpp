#include "mapsift.h"
#include "output.h"
#include "startup.h"

int main(int argc, char** argv) {
  // With standard output closed every line is lost, and the run ends with
  // the status its form gives lost output (2 with --diff).
  const bool output_open = common::startUp();
  common::Output out(output_open ? 1 : -1);
  return mapsift::run({argv, argv + argc}, out);
}
