#include "farlink.h"
#include "shell.h"

// With standard output closed farlink reads nothing: a patch whose report no
// one can see is not made.
#ifdef _WIN32
// The command line in UTF-16 (-municode), as Windows keeps it.
int wmain(int argc, wchar_t** argv) {
  return common::runTool(argc, argv, common::ClosedOutput::ends_run, farlink::run);
}
#else
int main(int argc, char** argv) {
  return common::runTool(argc, argv, common::ClosedOutput::ends_run, farlink::run);
}
#endif
