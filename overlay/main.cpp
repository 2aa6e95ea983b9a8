#include "farlink.h"
#include "shell.h"

int main(int argc, char** argv) {
  // With standard output closed farlink reads nothing: a patch whose report
  // no one can see is not made.
  return common::runTool(argc, argv, common::ClosedOutput::ends_run, farlink::run);
}
