// The runs under --find: the run of each residue being passed, where it
// begins and ends, and the window ends of its candidates, found as the scan
// reaches them. Searcher's methods (find_search.h), included by find.cpp
// alone, so that the scan's calls to them are inlined.
#pragma once

#include <algorithm>

#include "find_search.h"

namespace farlink {

inline void Searcher::startRun(std::size_t k, std::uint64_t start) {
  Run& run = runs_[k];
  run.active = true;
  run.start = start;
  run.shown = false;
  run.counted = ranking_.runsSettled(start);
  run.first_counted = false;
  if (run.counted) {
    run.due = {NONE, NONE};
    return;
  }
  run.first_counted = ranking_.firstSettled(start);
  run.due[0] =
      start >= shape_.before && !run.first_counted ? start + SLOT_SIZE * (shape_.count - 1) : NONE;
  run.due[1] = start + shape_.slot0_span;
  next_due_ = std::min({next_due_, run.due[0], run.due[1]});
}

// The run of residue k ends at `end`: its shown candidates learn its
// length, its counted candidates are counted, and the ends it did not
// reach are no longer due.
inline void Searcher::endRun(std::size_t k, std::uint64_t end) {
  Run& run = runs_[k];
  run.active = false;
  near_misses_.ends(run.start, end, window_);
  const std::uint64_t first_slot = shape_.first_slot, count = shape_.count;
  if (run.shown || run.counted) {
    const std::uint64_t length = (end - run.start + SLOT_SIZE - 1) / SLOT_SIZE;
    if (run.shown) {
      for (Candidate& c : ranking_.best()) {
        if (c.run_start == run.start) c.run_length = length;
      }
    }
    if (run.counted) {
      ranking_.count((length >= first_slot + count ? 1 : 0) +
                     (first_slot > 0 && length >= count && run.start >= shape_.before ? 1 : 0));
    }
  }
  if (run.first_counted) {
    const std::uint64_t length = (end - run.start + SLOT_SIZE - 1) / SLOT_SIZE;
    ranking_.count(length >= count && run.start >= shape_.before ? 1 : 0);
    run.first_counted = false;
  }
  const bool was_next = next_due_ != NONE && (run.due[0] == next_due_ || run.due[1] == next_due_);
  run.due = {NONE, NONE};
  if (was_next) next_due_ = nextDue();
}

inline std::uint64_t Searcher::nextDue() const {
  const auto& chain_dues = relocations_.chainDues();
  std::uint64_t next = chain_due_ < chain_dues.size() ? chain_dues[chain_due_] : NONE;
  for (const Run& run : runs_) next = std::min({next, run.due[0], run.due[1]});
  return next;
}

// Every window end before `position`, in order, each once.
inline void Searcher::duesBefore(std::uint64_t position) {
  const auto& chain_dues = relocations_.chainDues();
  while (next_due_ < position) {
    const std::uint64_t last = next_due_;
    Run& run = runs_[last % SLOT_SIZE];
    for (std::uint64_t& due : run.due) {
      if (due == last) due = NONE;
    }
    while (chain_due_ < chain_dues.size() && chain_dues[chain_due_] == last) ++chain_due_;
    windowEnds(last);
    next_due_ = nextDue();
  }
}

// The stubs of a candidate of kinds slot0_relocated_chain to first_slot_run
// end at `last`, in the run being passed.
inline void Searcher::windowEnds(std::uint64_t last) {
  const Run& run = runs_[last % SLOT_SIZE];
  if (!run.active || last < shape_.slot0_span) return;
  const std::uint64_t exe_offset = last - shape_.slot0_span;
  const std::uint64_t first_stub = exe_offset + shape_.before;
  if (first_stub < run.start) return;
  CandidateKind kind;
  if (relocations_.chainAt(exe_offset) >= shape_.first_slot + shape_.count) {
    kind = CandidateKind::slot0_relocated_chain;
  } else if (exe_offset == run.start) {
    kind = CandidateKind::slot0_run;
  } else if (relocations_.chainAt(first_stub) >= shape_.count) {
    kind = CandidateKind::first_slot_relocated_chain;
  } else if (first_stub == run.start) {
    kind = CandidateKind::first_slot_run;
  } else {
    return;
  }
  add(exe_offset, first_stub, kind, 0);
}

}  // namespace farlink
