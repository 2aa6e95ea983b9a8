// The ranking under --find: the best candidates so far and the count of
// all (Ranking), when no candidate still to come can be shown, and the best
// near misses (NearMisses). Private to the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "find.h"
#include "find_layout.h"
#include "find_reader.h"

namespace farlink {

// Whether a candidate of `relocated`, `kind` and `exe_offset` is better than
// b: more relocated segment words, then a better kind, then a smaller
// exe_offset.
inline bool better(std::uint64_t relocated, CandidateKind kind, std::uint64_t exe_offset,
                   const Candidate& b) {
  if (relocated != b.relocated) return relocated > b.relocated;
  if (kind != b.kind) return kind < b.kind;
  return exe_offset < b.exe_offset;
}

class Ranking {
 public:
  Ranking(const TableShape& shape, Search& found)
      : shape_(shape),
        first_slot_(shape.first_slot),
        before_(shape.before),
        found_(found),
        targets_(shape.count) {}

  // Learns where the last relocated stub lies, one past it `beyond` (0 for
  // none): nothing from there on has a relocated segment word.
  void relocatedUpTo(std::uint64_t beyond) { settled_from_ = before_ + beyond; }

  // Counts n candidates that cannot be shown.
  void count(std::uint64_t n) { found_.count += n; }

  // Counts a candidate; whether it is among the best so far, which keep()
  // then takes.
  bool counts(std::uint64_t relocated, CandidateKind kind, std::uint64_t exe_offset) {
    ++found_.count;
    const auto& best = found_.best;
    return best.size() < MAX_SHOWN || better(relocated, kind, exe_offset, best.back());
  }
  // Keeps `c` among the best, in order, the worst one dropped when there
  // are MAX_SHOWN already.
  void keep(const Candidate& c);

  // What the table's stubs from `stubs` on (held) jump to.
  Targets targetsAt(const std::uint8_t* stubs);

  // The candidates shown so far, best first.
  std::vector<Candidate>& best() { return found_.best; }

  // Whether no candidate of a run that begins at `start` or later can be
  // shown: past every relocated stub its candidates have no relocated
  // segment word and are of kind slot0_run or first_slot_run, at an
  // exe_offset from start - 5 * first_slot on.
  bool runsSettled(std::uint64_t start) const {
    const Candidate* worst = worstShown();
    if (worst == nullptr || start < settled_from_) return false;
    return worst->relocated > 0 || worst->kind < CandidateKind::slot0_run ||
           (worst->kind == CandidateKind::slot0_run && start > worst->exe_offset);
  }

  // Whether no first_slot_run candidate of a run that begins at `start` or
  // later can be shown (its slot0_run candidate still may be): it is of a
  // kind no better than the worst shown, at a greater exe_offset.
  bool firstSettled(std::uint64_t start) const {
    const Candidate* worst = worstShown();
    if (first_slot_ == 0 || worst == nullptr || start < settled_from_) return false;
    return worst->relocated > 0 || worst->kind < CandidateKind::first_slot_run ||
           (worst->kind == CandidateKind::first_slot_run && start - before_ > worst->exe_offset);
  }

  // The same for table_offsets candidates whose first stub is at `from` or
  // later.
  bool tablesSettled(std::uint64_t from) const {
    const Candidate* worst = worstShown();
    if (worst == nullptr || from < settled_from_) return false;
    return worst->relocated > 0 || worst->kind < CandidateKind::table_offsets ||
           from - before_ > worst->exe_offset;
  }

 private:
  // The worst candidate shown, once MAX_SHOWN are.
  const Candidate* worstShown() const {
    return found_.best.size() == MAX_SHOWN ? &found_.best.back() : nullptr;
  }

  const TableShape& shape_;
  // Copies of the shape's words and where the relocated stubs end, read on
  // every block of the hot path without going through a reference.
  std::uint64_t first_slot_;
  std::uint64_t before_;
  std::uint64_t settled_from_ = 0;  // before_ past the last relocated stub
  Search& found_;
  std::vector<std::uint32_t> targets_;  // room to count one candidate's targets
};

// A near miss is a run of max(2, first_slot + 1) to first_slot + count - 1
// stubs (find.h); the best MAX_NEAR_MISSES are kept, in whatever order the
// runs come.
class NearMisses {
 public:
  NearMisses(const TableShape& shape, std::vector<NearMiss>& kept);

  // Whether any run can be one.
  bool possible() const { return low_ != NONE; }

  // The fewest stubs a run needs to be kept as a near miss when it ends past
  // every one kept so far, NONE when no run can be: one of as many stubs as
  // the worst kept ends later, so begins later, and ranks below it.
  std::uint64_t reach() const { return reach_; }

  // The run from `start` has ended at `end`, where its next stub would be or
  // at the file's end (the bytes there held): kept when it is a near miss
  // among the best so far. A run too short for the worst kept is passed over
  // without working out its length.
  void ends(std::uint64_t start, std::uint64_t end, const Window& window) {
    if (end - start > floor_bytes_) [[unlikely]]
      keep(start, end, window);
  }

 private:
  [[gnu::noinline]] void keep(std::uint64_t start, std::uint64_t end, const Window& window);

  std::vector<NearMiss>& kept_;
  std::uint64_t low_;   // the fewest stubs of a near miss, NONE where none can be
  std::uint64_t high_;  // the most
  // A run is looked at when it ends more than this many bytes past its
  // start: it has at least low_ stubs, or as many as the worst kept once
  // MAX_NEAR_MISSES are; NONE where none can be.
  std::uint64_t floor_bytes_;
  std::uint64_t reach_;
};

}  // namespace farlink
