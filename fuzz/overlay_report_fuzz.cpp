// Arbitrary bytes as an overlay file: the reader, then the report, listing
// and summary, rendered into a string stream so the printers run too.
#include <cstdint>
#include <sstream>

#include "output.h"
#include "farlink.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemFile ovl(data, size);
  std::ostringstream out;
  common::Output output(out);
  const int status = farlink::run({"farlink", ovl.path()}, output);
  if (status != 0 && status != 1) __builtin_trap();
  return 0;
}
