// Two world files from one input, compared by mapsift --diff through its
// real command line and reads. The output is empty, and the status 0,
// exactly when the two files' bytes are equal; otherwise the status is 1.
//
// Input: a mode byte, the first file's length (LE16), the first file, then
// by the mode: 0, the second file is the rest; 1, it is the first file; 2,
// it is the first file with the rest applied as (LE16 position, byte)
// patches, which may leave it equal.
#include <cstdint>
#include <sstream>
#include <vector>

#include "output.h"
#include "fuzz_file.h"
#include "mapsift.h"

namespace {

// Keeps both record counts below 8, so that a run stays short: the code
// paths are the same with a few records as with 65535.
void capCounts(std::vector<std::uint8_t>& f) {
  if (f.size() >= 4) {
    f[2] &= 7;
    f[3] = 0;
    const std::size_t at = 8 + 16 * std::size_t{f[2]};
    if (at + 2 <= f.size()) {
      f[at] &= 7;
      f[at + 1] = 0;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0] % 3;
  std::size_t len = data[1] | std::size_t{data[2]} << 8;
  data += 3;
  size -= 3;
  if (len > size) len = size;
  std::vector<std::uint8_t> a(data, data + len);
  capCounts(a);
  const std::uint8_t* rest = data + len;
  const std::size_t rest_size = size - len;
  std::vector<std::uint8_t> b;
  if (mode == 0) {
    b.assign(rest, rest + rest_size);
    capCounts(b);
  } else {
    b = a;
    for (std::size_t i = 0; mode == 2 && i + 3 <= rest_size && !b.empty(); i += 3) {
      b[(rest[i] | std::size_t{rest[i + 1]} << 8) % b.size()] = rest[i + 2];
    }
  }
  MemFile fa(a.data(), a.size()), fb(b.data(), b.size());
  std::ostringstream out;
  common::Output output(out);
  const int status = mapsift::run({"mapsift", "-d", fa.path(), fb.path()}, output);
  const bool equal = a == b;
  if (status != (equal ? 0 : 1) || out.str().empty() != equal) __builtin_trap();
  return 0;
}
