// The search under farlink --find (what it finds: find.h), in one pass over
// the EXE.
//
// Before the scan, the DOS header's relocation table is read and every stub
// it names found (find_layout.h): the relocated stubs and their chains, per
// residue mod 5, in file order. The scan (find_scan.h) then yields, for each
// position, three events: a run starts (a stub with none 5 bytes before), a
// run ends (no stub where a run's next one would be) and a hit (a stub whose
// offset word is the table's first offset). Only these are acted on.
//
// What is tracked, per residue mod 5: the run being passed (its start, and
// its candidates' window ends, the positions of their last stubs: start + 5
// * (count - 1) for the first_slot_run one, start + slot0_span for the
// slot0_run one, due only while the run lasts), the walk of the table's
// offsets along it (KMP, from a hit on), and how far walks have gone. Beside
// these: the window ends of the relocated chains' candidates, the best
// MAX_SHOWN candidates and the count of all (find_rank.h), and the best
// MAX_NEAR_MISSES near misses, each learnt where its run ends.
//
// A candidate of a run or chain kind is found at its window end, when the
// run reaches it: a run too short never does, so the kind that applies is
// settled there, from the run's start and the chains. A table_offsets
// candidate is found where a walk matches the whole table.
//
// Why it is linear: every position is scanned once, 64 at a time; a run's
// start, end and two window ends cost each a fixed amount; a walk starts
// only past the stubs that walks of its residue have passed, and never goes
// back (KMP's failure function carries a match on); keeping a candidate or a near miss costs
// at most MAX_SHOWN or MAX_NEAR_MISSES moves, and looking up a relocated
// stub a binary search among at most 65535.
//
// When a block is taken whole (find_bulk.h), its bits alone telling what
// it holds: a block of 64 positions with no window end due in it, nor a run
// in it that may be kept as a near miss. A table of more than 12 stubs, the
// most a run that begins and ends within one block has, has no candidate in
// such runs: only each residue's first run end and last run start in the
// block are acted on, and the hits after its last run end walked. A table of
// at most 12 is counted whole, once the worst candidate shown is better than
// any to come (past every relocated stub nothing to come has a relocated
// word, and the rest rank by kind and exe_offset): a run that ends at p holds
// n stubs when the positions 5, 10, ... 5n before p do, which this block's
// bits and the one's before tell. A settled walk counts its matches as it
// goes, those of one offset repeated over identical stubs by comparing bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "find.h"
#include "find_layout.h"
#include "find_rank.h"
#include "find_reader.h"
#include "find_scan.h"
#include "stub.h"

namespace farlink {

// The run of one residue being passed.
struct Run {
  bool active = false;
  std::uint64_t start = 0;
  // Where the stubs of its candidates would end: the window ends of its
  // first_slot_run and slot0_run candidates, NONE once passed.
  std::array<std::uint64_t, 2> due{NONE, NONE};
  bool shown = false;  // a shown candidate waits for its length
  // None of its candidates can be shown (runsSettled): they are counted
  // when it ends, from its length, and their window ends are not due.
  bool counted = false;
  // Only its first_slot_run candidate cannot be shown (firstSettled): that
  // one is counted when it ends; its slot0_run candidate stays due.
  bool first_counted = false;
};

// A match of the table's offsets being walked along a run, KMP fashion.
struct Walk {
  bool active = false;
  std::uint64_t from = 0;  // the stub whose offset word began it
  std::uint64_t at = 0;    // the next stub to look at
  std::uint16_t segment = 0;
  std::size_t matched = 0;
};

// The bits of one scan block that belong to each residue: [k] for the
// positions of residue k mod 5.
using Residues = std::array<std::uint64_t, SLOT_SIZE>;

// One search of the EXE that `window` reads into `found`. Its methods are
// defined in find.cpp (the scan, the events and the walks), find_runs.h (the
// runs and their window ends) and find_bulk.h (the blocks counted whole),
// the last two included by find.cpp alone: the scan's hot path is one
// translation unit, inlined as the build has no link-time optimisation.
class Searcher {
 public:
  Searcher(std::uint64_t first_slot, std::span<const std::uint16_t> offsets, Window& window,
           Search& found);

  SearchEnd run();

 private:
  SearchEnd end() const;

  // The scan (find.cpp).
  void scan();
  // Inlined into scan(), as it was when the search had internal linkage: a
  // call for each block shows on the hostile shapes.
  [[gnu::always_inline]] inline void block(std::uint64_t q, const ScanEvents& e);
  void scanPosition(std::uint64_t q);
  void event(std::uint64_t q, bool run_starts, bool run_ends, bool hit);

  // The runs (find_runs.h).
  void startRun(std::size_t k, std::uint64_t start);
  void endRun(std::size_t k, std::uint64_t end);
  std::uint64_t nextDue() const;
  // Inlined, as it was when the search had internal linkage.
  [[gnu::always_inline]] inline void duesBefore(std::uint64_t position);
  void windowEnds(std::uint64_t last);

  // The walks and the candidates they and the runs make (find.cpp).
  void resumeWalks();
  void startWalk(std::size_t k, std::uint64_t from);
  void walk(std::size_t k);
  void tableMatch(std::size_t k, std::uint64_t first_stub, std::uint16_t segment);
  // Out of line, as the compiler left it when the search had internal
  // linkage: inlined into each event, it slows the events down.
  [[gnu::noinline]] void add(std::uint64_t exe_offset, std::uint64_t first_stub, CandidateKind kind,
                             std::uint16_t segment);

  // The blocks counted whole (find_bulk.h).
  bool duesMissed(std::uint64_t q, std::uint64_t ends, const Residues& residues) const;
  bool longWindowBlock(std::uint64_t q, std::uint64_t stubs, std::uint64_t starts,
                       std::uint64_t ends, std::uint64_t hits, const Residues& residues);
  // Inlined into block(), whole: on the hostile shapes it runs for nearly
  // every block.
  [[gnu::always_inline]] inline bool settledBlock(std::uint64_t q, std::uint64_t stubs,
                                                  std::uint64_t starts, std::uint64_t ends,
                                                  std::uint64_t hits, const Residues& residues);
  [[gnu::always_inline]] inline bool settledRunsAllowed(std::uint64_t q, std::uint64_t starts,
                                                        std::uint64_t ends, std::uint64_t hits,
                                                        const Residues& residues,
                                                        bool first_only) const;
  [[gnu::always_inline]] inline std::uint64_t runsCounted(std::uint64_t stubs, std::uint64_t ends,
                                                          bool first_only, bool& counted) const;
  [[gnu::always_inline]] inline void settleRuns(std::uint64_t q, std::uint64_t starts,
                                                std::uint64_t ends, const Residues& residues,
                                                bool first_only);
  bool innerNearMiss(std::uint64_t ends, const Residues& residues, std::uint64_t stubs) const;

  std::uint16_t segmentAt(std::uint64_t stub) const {
    return wordAt(window_.bytesAt(stub) + TARGET_SEGMENT_AT);
  }

  TableShape shape_;
  std::vector<std::size_t> fallback_;  // the KMP failure function of the table's offsets
  Window& window_;
  Search& found_;
  Relocations relocations_;
  Ranking ranking_;
  NearMisses near_misses_;
  // Per residue mod 5: the run being passed, the walk, and how far walks
  // have gone.
  std::array<Run, SLOT_SIZE> runs_{};
  std::array<Walk, SLOT_SIZE> walks_{};
  std::array<std::uint64_t, SLOT_SIZE> walked_to_{};
  // The next of relocations_.chainDues() not passed, and the first window
  // end due of all.
  std::size_t chain_due_ = 0;
  std::uint64_t next_due_ = NONE;
  // The stub bits of the block before the one being scanned.
  std::uint64_t earlier_stubs_ = 0;
};

}  // namespace farlink
