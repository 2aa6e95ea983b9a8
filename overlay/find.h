// Finding where an EXE's far-jump stub table lies, that is the exe_offset to
// patch at, from the overlay's first_slot and jump table.
//
// The EXE is searched as a file: every offset below is a file offset. When it
// begins with a DOS EXE header ("MZ" or "ZM", at least 28 bytes), its load
// image begins at the header's paragraph count (word 8) times 16, and its
// relocation table (word 0x18 the table's offset, word 6 its count) names, in
// 4-byte entries (offset, segment), the words DOS adds the load segment to:
// entry (o, s) names the word at file position image + s * 16 + o. A linker
// lists the segment word (stub + 3) of every far-jump stub there.
//
// A stub is a 0xEA byte with at least 4 bytes after it. A run is a maximal
// chain of stubs 5 bytes apart; runs in different residues mod 5 may overlap.
// A relocated chain is a maximal chain of a run's stubs whose segment words
// are all relocated. For exe_offset X the overlay's J stubs lie at a = X + 5F
// to a + 5(J - 1), all in one run, X >= 0. What makes X a candidate (its
// kind, the smallest that applies; smaller is better):
//   0  X begins a relocated chain of at least F + J stubs
//   1  X begins a run of at least F + J stubs
//   2  a begins a relocated chain of at least J stubs
//   3  a begins a run
//   4  the J stubs at a jump to the table's offsets in order, all in one
//      segment (patched before, perhaps at the wrong offset)
// Candidates rank by how many of their J segment words are relocated (more
// first), then kind, then X.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "overlay.h"

namespace farlink {

// The largest EXE searched.
inline constexpr std::size_t MAX_EXE_BYTES = std::size_t{64} << 20;
// The most candidates shown; the rest are only counted.
inline constexpr std::size_t MAX_SHOWN = 8;

struct ExeLayout {
  bool mz = false;
  std::uint64_t image_at = 0;     // the load image's file offset; 0 without a header
  std::uint64_t relocations = 0;  // the relocation entries that lie whole in the file
};

struct Candidate {
  std::uint64_t exe_offset;  // X
  std::uint64_t first_stub;  // a = X + 5 * first_slot
  std::uint64_t run_start;   // the file offset of the first stub of a's run
  std::uint64_t run_length;  // the run's number of stubs
  std::uint64_t relocated;   // how many of the J stubs have their segment word relocated
  int kind;                  // 0 to 4, as above
};

struct Search {
  ExeLayout layout;
  std::vector<Candidate> best;  // at most MAX_SHOWN, best first
  std::uint64_t count = 0;      // every candidate, the shown ones included
};

// Searches `exe` for the stubs of slots first_slot to first_slot +
// offsets.size() - 1, `offsets` being the jump table in slot order (not
// empty). Time linear in the EXE's size; memory the EXE's size / 8 for the
// relocations plus the table's size.
Search searchStubs(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
                   std::span<const std::uint16_t> offsets);

// What the J stubs at `first_stub` jump to, as the candidate line ends:
// "already patched for this table, segment 0x<S>", "all jump to <seg>:<off>"
// or "<k> different targets".
std::string describeTargets(std::span<const std::uint8_t> exe, std::uint64_t first_stub,
                            std::span<const std::uint16_t> offsets);

// The find form, after the header report: reads the EXE at `exe_path` ("-":
// standard input, refused when `stdin_taken`), prints the search and its
// candidates; returns what failed (no candidate is a failure).
Outcome findStubs(std::ostream& out, const OvlHeader& header, const std::vector<JumpEntry>& entries,
                  const std::string& exe_path, bool stdin_taken);

}  // namespace farlink
