// What --find knows before its scan begins: where the overlay's table would
// lie around an exe_offset (TableShape), and the EXE's DOS header with the
// stubs its relocation entries name (Relocations). Private to the search.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "find.h"
#include "find_reader.h"
#include "stub.h"

namespace farlink {

// A position none is at: a window end not due, a bound no run reaches.
inline constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

// The table searched for: slots first_slot to first_slot + count - 1, their
// stubs 5 bytes apart from exe_offset + before on.
struct TableShape {
  TableShape(std::uint64_t first, std::span<const std::uint16_t> table)
      : first_slot(first),
        offsets(table),
        count(table.size()),
        before(SLOT_SIZE * first),
        slot0_span(SLOT_SIZE * (first + table.size() - 1)) {}

  std::uint64_t first_slot;
  std::span<const std::uint16_t> offsets;  // in slot order, not empty
  std::size_t count;                       // the table's stubs
  std::uint64_t before;                    // from slot 0's stub to the first slot's: 5 * first_slot
  std::uint64_t slot0_span;                // from slot 0's stub to the table's last stub
};

// A maximal chain of relocated stubs 5 bytes apart.
struct Chain {
  std::uint64_t start;
  std::uint64_t length;
};

// The stubs whose segment word a relocation entry names, per residue mod 5,
// and their chains, all in file order.
class Relocations {
 public:
  // Reads the DOS EXE header (mz.h), its relocation table and every stub it
  // names into the window, and learns the layout; false when a read failed
  // or the EXE is too large. Without a header there is nothing to learn.
  bool read(Window& window, const TableShape& shape, ExeLayout& layout);

  // The length of the relocated chain that begins at p, 0 when none does.
  std::uint64_t chainAt(std::uint64_t p) const {
    const auto& chains = chains_[p % SLOT_SIZE];
    if (chains.empty()) return 0;
    const auto it = std::lower_bound(chains.begin(), chains.end(), p,
                                     [](const Chain& c, std::uint64_t at) { return c.start < at; });
    return it != chains.end() && it->start == p ? it->length : 0;
  }

  // How many of the `count` stubs from `first_stub` on are relocated.
  std::uint64_t among(std::uint64_t first_stub, std::size_t count) const {
    if (first_stub >= beyond_) return 0;
    const auto& stubs = stubs_[first_stub % SLOT_SIZE];
    if (stubs.empty()) return 0;
    const auto from = std::lower_bound(stubs.begin(), stubs.end(), first_stub);
    const auto to = std::lower_bound(from, stubs.end(), first_stub + SLOT_SIZE * count);
    return static_cast<std::uint64_t>(to - from);
  }

  // One past the last relocated stub, 0 when none is.
  std::uint64_t beyond() const { return beyond_; }

  // Where the stubs of the relocated chains' candidates end (the positions
  // of their last stubs), in order.
  const std::vector<std::uint64_t>& chainDues() const { return chain_dues_; }

 private:
  std::array<std::vector<std::uint64_t>, SLOT_SIZE> stubs_;
  std::array<std::vector<Chain>, SLOT_SIZE> chains_;
  std::uint64_t beyond_ = 0;
  std::vector<std::uint64_t> chain_dues_;
};

}  // namespace farlink
