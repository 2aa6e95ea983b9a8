// Arbitrary bytes as a world file, dumped whole; and hexDump on the same
// bytes with a start and a length taken from their first bytes.
#include <cstdint>
#include <ostream>
#include <vector>

#include "fuzz_file.h"
#include "hex.h"
#include "mapsift.h"
#include "null_stream.h"
#include "output.h"

namespace {

// Caps the little-endian count at `at` to keep each run short: two counts
// of 65535 make about 790,000 lines, and the code paths are the same with
// a few dozen records.
void capCount(std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return;
  const unsigned count = bytes[at] | unsigned{bytes[at + 1]} << 8;
  if (count > 64) {
    bytes[at] = static_cast<std::uint8_t>(count % 65);
    bytes[at + 1] = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  common::NullBuf sink;
  std::ostream out(&sink);
  {
    std::vector<std::uint8_t> bytes(data, data + size);
    capCount(bytes, 2);
    if (bytes.size() >= 4) capCount(bytes, 8 + 16 * std::size_t{bytes[2]});
    MemFile wld(bytes.data(), bytes.size());
    common::Output output(out);
    if (mapsift::run({"mapsift", wld.path()}, output) != 0) __builtin_trap();
  }
  if (size >= 4) {
    // Any start, any length up to the buffer's: the dump must stay inside.
    const std::uint64_t start = std::uint64_t{data[0]} << 8 | data[1];
    const std::uint64_t len = (std::uint64_t{data[2]} << 8 | data[3]) % (size + 1);
    mapsift::hexDump(out, data, len, start, (data[0] & 1) != 0);
    mapsift::hexDump(out, nullptr, len, start, true);
  }
  return 0;
}
