/*
 * Learns from the EXE's DOS header and relocation table which far jumps have a relocated segment
 * word. Each entry is turned into the position of the stub it would belong to; these are sorted,
 * stripped of duplicates and split by position modulo 5, so that neighbours in a list can be
 * joined into chains. Chains long enough for the overlay's table also record where their
 * candidates' last stubs lie.
 */
#include "find_layout.h"

#include <algorithm>
#include <cstring>

namespace farlink {

bool Relocations::read(Window& w, const TableShape& shape, ExeLayout& layout) {
  if (!w.readTo(sizeof(MzHeader))) return false;
  if (w.end() < sizeof(MzHeader)) return true;
  MzHeader mz;
  std::memcpy(&mz, w.bytesAt(0), sizeof mz);
  if (!mzSignature(mz)) return true;
  layout.mz = true;
  layout.image_at = imageAt(mz);
  const std::uint64_t table = mz.e_lfarlc.value();
  if (!w.readTo(table + RELOCATION_ENTRY * std::uint64_t{mz.e_crlc.value()})) return false;
  // A table cut off by the file's end counts only its whole entries.
  const std::uint64_t whole = table >= w.end() ? 0 : (w.end() - table) / RELOCATION_ENTRY;
  layout.relocations = std::min<std::uint64_t>(mz.e_crlc.value(), whole);
  std::vector<std::uint64_t> named;
  named.reserve(layout.relocations);
  for (std::uint64_t k = 0; k < layout.relocations; ++k) {
    const std::uint8_t* entry = w.bytesAt(table + RELOCATION_ENTRY * k);
    const std::uint64_t word = relocatedWord(layout.image_at, wordAt(entry), wordAt(entry + 2));
    if (word >= TARGET_SEGMENT_AT) named.push_back(word - TARGET_SEGMENT_AT);
  }
  if (named.empty()) return true;
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  if (!w.readTo(named.back() + SLOT_SIZE)) return false;
  for (std::uint64_t stub : named) {
    // A relocated word may belong to anything, so only a complete stub with the far jump opcode is
    // kept.
    if (stub + SLOT_SIZE <= w.end() && *w.bytesAt(stub) == JMP_FAR) {
      stubs_[stub % SLOT_SIZE].push_back(stub);
      beyond_ = stub + 1;
    }
  }
  // The relocated chains, and where the stubs of their candidates end.
  for (const auto& stubs : stubs_) {
    for (std::size_t i = 0; i < stubs.size();) {
      std::size_t length = 1;
      while (i + length < stubs.size() && stubs[i + length] == stubs[i] + SLOT_SIZE * length) {
        ++length;
      }
      const std::uint64_t start = stubs[i];
      chains_[start % SLOT_SIZE].push_back({start, length});
      // With first_slot 4 and count 3, a chain at 100 is due at 110; seven stubs or more add 130,
      // for slot 0 at its start.
      if (length >= shape.count && start >= shape.before) {
        chain_dues_.push_back(start + SLOT_SIZE * (shape.count - 1));
      }
      if (length >= shape.first_slot + shape.count) chain_dues_.push_back(start + shape.slot0_span);
      i += length;
    }
  }
  std::sort(chain_dues_.begin(), chain_dues_.end());
  return true;
}

}  // namespace farlink
