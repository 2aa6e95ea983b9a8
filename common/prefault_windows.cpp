/*
 * Gives both page hints empty bodies, so callers need no platform check.
 */
#include "prefault.h"

namespace common {

void prefault(void*, std::size_t) {}

void adviseHugePages(void*, std::size_t) {}

}  // namespace common
