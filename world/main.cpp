#include <iostream>

#include "mapsift.h"

int main(int argc, char** argv) { return mapsift::run({argv, argv + argc}, std::cout); }
