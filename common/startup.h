// What each tool does first, before it reads an argument, and last.
#pragma once

namespace common {

// Makes ready the handling of signals (signals.h: on POSIX SIGXFSZ ignored
// from here on, so that no write past a file-size limit, to standard output
// or to a file, ends the run; on Windows the console's Ctrl+C handler
// installed) and the standard streams (stream.h: descriptors 0, 1 and 2
// open, binary on Windows, a console's output in UTF-8). Installs the
// new-handler: when memory runs out, the undo registered for an abrupt end
// runs (signals.h), "Out of memory" is written to standard output, and the
// process ends with status 1 (or as set below); no exception is thrown.
// Returns false when standard output was closed: the run then ends at once
// with status 1, as one whose output is lost.
bool startUp();

// The run's end, after its last line: what startUp() changed outside the
// process (a console's code page) is put back.
void endRun();

// The exit status that running out of memory gives from now on (1 unless
// set): a form whose failures all have another status sets it.
void setOutOfMemoryStatus(int status);

}  // namespace common
