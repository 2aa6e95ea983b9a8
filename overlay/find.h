// Finding where an EXE's far-jump stub table lies, that is the exe_offset to
// patch at, from the overlay's first_slot and jump table.
//
// The EXE is searched as a file: every offset below is a file offset. When it
// begins with a DOS EXE header (mz.h: a signature and all 28 bytes), its load
// image begins at the header's paragraph count times 16, and its relocation
// entries name the words DOS adds the load segment to. A linker lists the
// segment word (stub + 3) of every far-jump stub there.
//
// A stub is a 0xEA byte with at least 4 bytes after it. A run is a maximal
// chain of stubs 5 bytes apart; runs in different residues mod 5 may overlap.
// A relocated chain is a maximal chain of a run's stubs whose segment words
// are all relocated. For an exe_offset the overlay's jump_count stubs lie
// from first_stub = exe_offset + 5 * first_slot to first_stub + 5 *
// (jump_count - 1), all in one run, exe_offset >= 0. What makes an
// exe_offset a candidate is its kind, the first of these that applies (an
// earlier kind is better):
//   slot0_relocated_chain       exe_offset begins a relocated chain of at
//                               least first_slot + jump_count stubs
//   slot0_run                   exe_offset begins a run of at least
//                               first_slot + jump_count stubs
//   first_slot_relocated_chain  first_stub begins a relocated chain of at
//                               least jump_count stubs
//   first_slot_run              first_stub begins a run
//   table_offsets               the stubs from first_stub jump to the table's
//                               offsets in order, all in one segment (patched
//                               before, perhaps at the wrong offset)
// Candidates rank by how many of their segment words are relocated (more
// first), then kind, then exe_offset.
//
// A near miss is a run of L >= 2 stubs from s that holds the overlay's first
// slot but not its last when slot 0 is put at s: first_slot <= L - 1 <
// first_slot + jump_count - 1. It is what a table damaged in one stub, or the
// table of another version of the program, leaves; it is never a candidate.
// Near misses rank by L (more first), then s; the best MAX_NEAR_MISSES are
// kept, each learnt where its run ends.
//
// The EXE is read once, front to back, through a buffer of a fixed size: the
// header and the relocation table first (a relocation entry can name no word
// past about 2 MiB), then the rest streamed past the scan. Only the best
// MAX_SHOWN candidates and the count of all are kept, so the memory a search
// takes does not grow with the EXE. How: find_search.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "file.h"
#include "output.h"
#include "overlay.h"

namespace farlink {

// The largest EXE searched.
inline constexpr std::size_t MAX_EXE_BYTES = std::size_t{64} << 20;
// The most candidates shown; the rest are only counted.
inline constexpr std::size_t MAX_SHOWN = 8;
// The most near misses kept.
inline constexpr std::size_t MAX_NEAR_MISSES = 3;
// How much of the EXE one read asks for.
inline constexpr std::size_t READ_CHUNK = std::size_t{256} << 10;

struct ExeLayout {
  bool mz = false;
  std::uint64_t image_at = 0;     // the load image's file offset; 0 without a header
  std::uint64_t relocations = 0;  // the relocation entries that lie whole in the file
};

// A candidate's kinds, best first (see above).
enum class CandidateKind {
  slot0_relocated_chain,
  slot0_run,
  first_slot_relocated_chain,
  first_slot_run,
  table_offsets,
};

// What a candidate's stubs jump to now.
struct Targets {
  enum class State {
    this_table,  // the table's offsets in order, all in `segment`
    one_target,  // all to segment:offset
    different,   // `different` distinct targets
  };
  State state = State::different;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  std::uint64_t different = 0;
};

struct Candidate {
  std::uint64_t exe_offset;
  std::uint64_t first_stub;  // exe_offset + 5 * first_slot
  std::uint64_t run_start;   // the file offset of the first stub of first_stub's run
  std::uint64_t run_length;  // the run's number of stubs
  std::uint64_t relocated;   // how many of the candidate's stubs have their segment word relocated
  CandidateKind kind;
  Targets targets;
};

// A run that breaks after the overlay's first slot and before its last,
// slot 0 put at its first stub.
struct NearMiss {
  std::uint64_t start;   // the file offset of its first stub, its exe_offset
  std::uint64_t length;  // its number of stubs
  // The byte at start + 5 * length, where the run breaks; none where fewer
  // than 5 bytes are left there, no room for a stub whatever the byte.
  std::optional<std::uint8_t> break_byte;
};

struct Search {
  ExeLayout layout;
  std::vector<Candidate> best;        // at most MAX_SHOWN, best first
  std::uint64_t count = 0;            // every candidate, the shown ones included
  std::vector<NearMiss> near_misses;  // at most MAX_NEAR_MISSES, best first
};

enum class SearchEnd { searched, unreadable, too_large };

// Searches the EXE in `file`, read to its end READ_CHUNK bytes at a time,
// for the stubs of slots first_slot to first_slot + offsets.size() - 1,
// `offsets` being the jump table in slot order (not empty), into `found`. An
// EXE of more than MAX_EXE_BYTES is too large. Time linear in the EXE's
// size, memory fixed.
SearchEnd searchStubs(common::File& file, std::uint64_t first_slot,
                      std::span<const std::uint16_t> offsets, Search& found);

// The same on bytes in memory (of any size), read `chunk` bytes at a time.
Search searchStubs(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
                   std::span<const std::uint16_t> offsets, std::size_t chunk = READ_CHUNK);

}  // namespace farlink
