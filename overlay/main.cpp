#include <iostream>

#include "farlink.h"

int main(int argc, char** argv) { return farlink::run({argv, argv + argc}, std::cout); }
