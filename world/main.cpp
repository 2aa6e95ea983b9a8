#include "mapsift.h"
#include "shell.h"

int main(int argc, char** argv) {
  // With standard output closed every line is lost, and the run ends with
  // the status its form gives lost output (2 with --diff).
  return common::runTool(argc, argv, common::ClosedOutput::runs_on, mapsift::run);
}
