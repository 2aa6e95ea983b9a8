// Included by the file that holds a tool's table of failure lines: a switch
// over its failure kinds that names a line for each. From here to the end of
// that file, a kind such a switch leaves out is a build error, not a run
// that prints nothing; so the including file holds no switch that means to
// leave kinds to a default.
#pragma once

#pragma GCC diagnostic error "-Wswitch"
#pragma GCC diagnostic error "-Wswitch-enum"
