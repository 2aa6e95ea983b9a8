// The inputs the benchmarks build: the largest the formats allow.
#include <fstream>

#include "le16.h"
#include "rows.h"
#include "stub.h"

namespace bench {

using common::appendLe16;
using farlink::JMP_FAR;
using farlink::SLOT_SIZE;

void save(const fs::path& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, so the file is closed before
  // save returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr unsigned MAX_COUNT = 65535;

std::string overlayOf(const std::vector<std::uint16_t>& offsets, std::uint16_t first_slot) {
  std::string f = "MZ";
  f.resize(8, '\0');
  appendLe16(f, 2);  // header paragraphs: the overlay header at 0x20
  f.resize(0x20, '\0');
  f += "LARGEST OVERLAY";
  // Pads the name to 24 bytes, so the six words start at 0x38 and the offset table at 0x44.
  f.resize(0x20 + 24, '\0');
  for (unsigned w : {0x20u, 0x1000u, unsigned{first_slot}, 0x100u, 0x80u,
                     static_cast<unsigned>(offsets.size())}) {
    appendLe16(f, static_cast<std::uint16_t>(w));
  }
  for (std::uint16_t o : offsets) appendLe16(f, o);
  return f;
}

std::string largestOverlay() {
  std::vector<std::uint16_t> offsets(MAX_COUNT);
  // The cast keeps the low 16 bits: i = 9363 gives 65541, stored as 5. As 7 is odd, no offset
  // repeats.
  for (unsigned i = 0; i < MAX_COUNT; ++i) offsets[i] = static_cast<std::uint16_t>(i * 7);
  return overlayOf(offsets);
}

std::string largestExe() {
  std::string f(MAX_COUNT * SLOT_SIZE, '\0');
  for (std::size_t k = 0; k < MAX_COUNT; ++k) f[k * SLOT_SIZE] = static_cast<char>(JMP_FAR);
  return f;
}

std::string largestWorld() {
  std::string f;
  // The second word must match the number of 16-byte records appended below.
  for (unsigned w : {0x102u, MAX_COUNT, 0xffffu, 0x10u}) {
    appendLe16(f, static_cast<std::uint16_t>(w));
  }
  // The fill is the index's low byte, so record 256 repeats record 0.
  for (unsigned i = 0; i < MAX_COUNT; ++i) f += std::string(16, static_cast<char>(i));
  appendLe16(f, static_cast<std::uint16_t>(MAX_COUNT));
  for (unsigned j = 0; j < MAX_COUNT; ++j) f += std::string(36, static_cast<char>(j * 3));
  for (int i = 0; i < 1306; ++i) f += static_cast<char>(i);
  return f;
}

}  // namespace bench
