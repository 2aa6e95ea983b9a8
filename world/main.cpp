#include "mapsift.h"
#include "shell.h"

// With standard output closed every line is lost, and the run ends with the
// status its form gives lost output (2 with --diff).
#ifdef _WIN32
// The command line in UTF-16 (-municode), as Windows keeps it.
int wmain(int argc, wchar_t** argv) {
  return common::runTool(argc, argv, common::ClosedOutput::runs_on, mapsift::run);
}
#else
int main(int argc, char** argv) {
  return common::runTool(argc, argv, common::ClosedOutput::runs_on, mapsift::run);
}
#endif
