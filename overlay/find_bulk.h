// The blocks that --find counts whole, from their bits alone (when: the
// comment atop find_search.h). Searcher's methods, included by find.cpp
// alone: on the hostile shapes they run for nearly every block, where a
// call's cost shows.
#pragma once

#include <array>

#include "find_runs.h"
#include "find_search.h"

namespace farlink {

// RESIDUES[r][k]: the bits i of a scan block whose position, the block
// beginning at a position of residue r mod 5, has residue k.
inline constexpr std::array<Residues, SLOT_SIZE> RESIDUES = [] {
  std::array<Residues, SLOT_SIZE> r{};
  for (std::size_t from = 0; from < SLOT_SIZE; ++from) {
    for (std::size_t i = 0; i < SCAN_WIDTH; ++i) r[from][(from + i) % SLOT_SIZE] |= 1ull << i;
  }
  return r;
}();

// The longest run that can both begin and end within one scan block.
inline constexpr std::uint64_t LONGEST_INNER_RUN = (SCAN_WIDTH - 1) / SLOT_SIZE;

// Bit i: the bit of position i - shift, `now` holding the block's positions
// and `earlier` the block's before it (0 < shift < 64).
inline std::uint64_t bitsBack(std::uint64_t now, std::uint64_t earlier, unsigned shift) {
  return now << shift | earlier >> (SCAN_WIDTH - shift);
}

inline unsigned lowestBit(std::uint64_t bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits));
}
inline unsigned highestBit(std::uint64_t bits) {
  return 63 - static_cast<unsigned>(__builtin_clzll(bits));
}

// Whether every window end due in the block from q belongs to a run that
// ends in the block before reaching it, so that nothing is due after all:
// a run too short for its slot0_run candidate, whose window end was set
// when it began. Only for the blocks where the first_slot_run candidates
// are settled (settledBlock()), which end those runs.
inline bool Searcher::duesMissed(std::uint64_t q, std::uint64_t ends,
                                 const Residues& residues) const {
  if (shape_.first_slot == 0 || !ranking_.firstSettled(q) || ranking_.runsSettled(q)) {
    return false;
  }
  const auto& chain_dues = relocations_.chainDues();
  if (chain_due_ < chain_dues.size() && chain_dues[chain_due_] < q + SCAN_WIDTH) return false;
  for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
    const Run& run = runs_[k];
    const std::uint64_t due = std::min(run.due[0], run.due[1]);
    if (due >= q + SCAN_WIDTH) continue;
    const std::uint64_t t = ends & residues[k];
    if (!run.active || t == 0 || q + lowestBit(t) > due) return false;
  }
  return true;
}

// With windows longer than any run within a block, each residue's first
// run end in the block ends the run passed before it, and only a run still
// going at the block's end can reach a window end: the runs between have
// no candidates, nor a near miss to keep (innerNearMiss() says when one
// may be, and the block then goes one event at a time). A hit before a run
// end of its residue in the block begins a walk too short to match, so only
// the hits in the last run are walked.
inline bool Searcher::longWindowBlock(std::uint64_t q, std::uint64_t stubs, std::uint64_t starts,
                                      std::uint64_t ends, std::uint64_t hits,
                                      const Residues& residues) {
  if (shape_.count <= LONGEST_INNER_RUN || innerNearMiss(ends, residues, stubs)) return false;
  for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
    const std::uint64_t s = starts & residues[k], t = ends & residues[k];
    // A run going into the block can only end there.
    if (t != 0 && runs_[k].active) endRun(k, q + lowestBit(t));
    if (s != 0 && (t == 0 || highestBit(s) > highestBit(t))) startRun(k, q + highestBit(s));
    std::uint64_t walked = hits & residues[k];
    if (t != 0) walked &= ~((2ull << highestBit(t)) - 1);
    for (; walked != 0; walked &= walked - 1) {
      const std::uint64_t at = q + lowestBit(walked);
      if (at >= walked_to_[k]) startWalk(k, at);
    }
  }
  duesBefore(q + SCAN_WIDTH);
  return true;
}

// Whether the block from q may be counted whole once no candidate to come
// can be shown, or (first_only) no first_slot_run one: every run passed
// into it has its candidates counted, and neither a hit nor a run begun in
// it can make a candidate that a window end in the block would show.
inline bool Searcher::settledRunsAllowed(std::uint64_t q, std::uint64_t starts, std::uint64_t ends,
                                         std::uint64_t hits, const Residues& residues,
                                         bool first_only) const {
  // Where only the first_slot_run candidates are settled, the block's
  // slot0_run candidates must not be there: no long run ends in it, and
  // no run begun in it reaches its slot0_run's window end in it.
  // A run long enough for its slot0_run candidate shows within a block
  // and the one before only for a short table: a longer one's candidate
  // was due, and counted then, before a run of it can end here.
  const bool short_table = shape_.first_slot + shape_.count <= LONGEST_INNER_RUN;
  if ((starts | ends) != 0) {
    if (q < shape_.before || shape_.count > LONGEST_INNER_RUN || (!first_only && !short_table)) {
      return false;
    }
    if (!first_only && !ranking_.runsSettled(q)) return false;
    for (const Run& run : runs_) {
      const bool settled =
          first_only ? run.first_counted || (run.counted && short_table) : run.counted;
      if (run.active && !(settled && !run.shown && run.start >= shape_.before)) return false;
    }
  }
  if (hits != 0) {
    if (shape_.count != 1 || !ranking_.tablesSettled(q)) return false;
    // A hit first_slot stubs after its run's start is the first stub of
    // that run's slot0_run candidate, not a table_offsets one; that window
    // end then lies in this block. Such a run is not counted here: it is
    // due (nothing is counted here then), found long here (nor), begun
    // here where slot0_run candidates are counted, or counted from before.
    if (shape_.first_slot > 0) {
      if (!first_only && starts != 0) return false;
      for (const Run& run : runs_) {
        const std::uint64_t window_end = run.start + shape_.slot0_span;
        if (run.active && run.counted && window_end >= q && window_end < q + SCAN_WIDTH) {
          return false;
        }
      }
    }
  }
  if (first_only) {
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      const std::uint64_t s = starts & residues[k], t = ends & residues[k];
      if (s != 0 && (t == 0 || highestBit(s) > highestBit(t)) &&
          q + highestBit(s) + shape_.slot0_span < q + SCAN_WIDTH) {
        return false;
      }
    }
  }
  return true;
}

// The run candidates of the block's run ends, counted from its bits: a run
// that ends at p has at least n stubs when the n positions 5, 10, ... 5n
// before p hold stubs. `counted` false where a slot0_run candidate ends in
// a block where only the first_slot_run ones are settled.
inline std::uint64_t Searcher::runsCounted(std::uint64_t stubs, std::uint64_t ends, bool first_only,
                                           bool& counted) const {
  const auto atLeast = [&](std::uint64_t n) {
    std::uint64_t whole = ends;
    for (std::uint64_t j = 1; j <= n; ++j) {
      whole &= bitsBack(stubs, earlier_stubs_, static_cast<unsigned>(SLOT_SIZE * j));
    }
    return static_cast<std::uint64_t>(__builtin_popcountll(whole));
  };
  counted = true;
  std::uint64_t n = 0;
  if (ends == 0) return n;
  if (shape_.first_slot + shape_.count <= LONGEST_INNER_RUN) {
    const std::uint64_t long_runs = atLeast(shape_.first_slot + shape_.count);
    if (first_only && long_runs != 0) {
      counted = false;
      return 0;
    }
    n += long_runs;
  }
  if (shape_.first_slot > 0) n += atLeast(shape_.count);
  return n;
}

// The runs of the block from q passed whole: a residue whose last run
// starts in the block is being passed, its candidates counted (or, with
// first_only, its first_slot_run one) when it ends; a residue whose runs all
// end in it has none.
inline void Searcher::settleRuns(std::uint64_t q, std::uint64_t starts, std::uint64_t ends,
                                 const Residues& residues, bool first_only) {
  for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
    const std::uint64_t s = starts & residues[k], t = ends & residues[k];
    if (s != 0 && (t == 0 || highestBit(s) > highestBit(t))) {
      const std::uint64_t start = q + highestBit(s);
      runs_[k] = first_only
                     ? Run{true, start, {NONE, start + shape_.slot0_span}, false, false, true}
                     : Run{true, start, {NONE, NONE}, false, true, false};
    } else if (t != 0) {
      runs_[k] = Run{};
    }
  }
  if (first_only) next_due_ = nextDue();
}

// Once no candidate to come can be shown, and the windows are short enough
// to see whole within a block and the one before, the block's candidates
// are counted from its bits (runsCounted()). The run going into the block,
// whose start is known, may end as a near miss; one begun in the block may
// too (innerNearMiss()), and the block then goes one event at a time.
inline bool Searcher::settledBlock(std::uint64_t q, std::uint64_t stubs, std::uint64_t starts,
                                   std::uint64_t ends, std::uint64_t hits,
                                   const Residues& residues) {
  const bool first_only =
      shape_.first_slot > 0 && !ranking_.runsSettled(q) && ranking_.firstSettled(q);
  if (!settledRunsAllowed(q, starts, ends, hits, residues, first_only)) return false;
  bool counted = true;
  std::uint64_t n = runsCounted(stubs, ends, first_only, counted);
  if (!counted) return false;
  if (near_misses_.possible() && ends != 0) {
    if (innerNearMiss(ends, residues, stubs)) return false;
    // A run going into the block ends at its residue's first run end.
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      const std::uint64_t t = ends & residues[k];
      if (t != 0 && runs_[k].active) near_misses_.ends(runs_[k].start, q + lowestBit(t), window_);
    }
  }
  // A hit is a table_offsets candidate unless its run begins there.
  n += static_cast<std::uint64_t>(__builtin_popcountll(hits & ~starts));
  ranking_.count(n);
  settleRuns(q, starts, ends, residues, first_only);
  return true;
}

// Whether a run that both begins and ends in the block being scanned, its
// run ends and stub bits given, can be kept as a near miss, which a block
// taken whole would pass over: one that ends at p is long enough when the
// positions 5, 10, ... 5 * reach before p hold stubs. A residue's first run
// end ends the run going into the block, if one is.
inline bool Searcher::innerNearMiss(std::uint64_t ends, const Residues& residues,
                                    std::uint64_t stubs) const {
  const std::uint64_t reach = near_misses_.reach();
  if (reach > LONGEST_INNER_RUN) return false;
  std::uint64_t inner = 0;
  for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
    std::uint64_t t = ends & residues[k];
    if (t != 0 && runs_[k].active) t &= t - 1;
    inner |= t;
  }
  for (std::uint64_t j = 1; inner != 0 && j <= reach; ++j) {
    inner &= bitsBack(stubs, earlier_stubs_, static_cast<unsigned>(SLOT_SIZE * j));
  }
  return inner != 0;
}

}  // namespace farlink
