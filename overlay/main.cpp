#include "farlink.h"
#include "output.h"
#include "startup.h"

int main(int argc, char** argv) {
  if (!common::startUp()) return 1;
  common::Output out(1);
  return farlink::run({argv, argv + argc}, out);
}
