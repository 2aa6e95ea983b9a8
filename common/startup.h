// What each tool does first, before it reads an argument.
#pragma once

namespace common {

// Ignores SIGXFSZ from here on (signals.h), so that no write past a
// file-size limit, to standard output or to a file, ends the run. Makes sure
// descriptors 0, 1 and 2 are open, putting /dev/null on each that is closed,
// so that no file the tool opens later can take one of their numbers (and a
// runtime's message meant for standard error can never land in it).
// Installs the new-handler: when memory runs out, the undo registered for an
// abrupt end runs (signals.h), "Out of memory" is written to standard
// output, and the process ends with status 1 (or as set below); no exception
// is thrown. Returns false when standard output was closed: the run then
// ends at once with status 1, as one whose output is lost.
bool startUp();

// The exit status that running out of memory gives from now on (1 unless
// set): a form whose failures all have another status sets it.
void setOutOfMemoryStatus(int status);

}  // namespace common
