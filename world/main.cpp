#include <iostream>

#include "mapsift.h"

int main(int argc, char** argv) {
  // Nothing here uses C stdio, so std::cout can keep a buffer of its own; every
  // line is still flushed by the tool.
  std::ios::sync_with_stdio(false);
  return mapsift::run({argv, argv + argc}, std::cout);
}
