#include "find.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "file.h"
#include "find_bulk.h"
#include "find_reader.h"
#include "find_runs.h"
#include "find_scan.h"
#include "find_search.h"
#include "stub.h"

namespace farlink {

Searcher::Searcher(std::uint64_t first_slot, std::span<const std::uint16_t> offsets, Window& window,
                   Search& found)
    : shape_(first_slot, offsets),
      fallback_(offsets.size(), 0),
      window_(window),
      found_(found),
      ranking_(shape_, found),
      near_misses_(shape_, found.near_misses) {
  // The KMP failure function: fallback_[m] is the length of the longest
  // proper prefix of the table's first m + 1 offsets that is also their
  // suffix.
  const std::span<const std::uint16_t> table = shape_.offsets;
  for (std::size_t m = 1, k = 0; m < shape_.count; ++m) {
    while (k > 0 && table[m] != table[k]) k = fallback_[k - 1];
    if (table[m] == table[k]) ++k;
    fallback_[m] = k;
  }
}

SearchEnd Searcher::run() {
  found_.best.clear();
  found_.best.reserve(MAX_SHOWN);
  found_.count = 0;
  found_.near_misses.clear();
  found_.near_misses.reserve(MAX_NEAR_MISSES);
  if (!relocations_.read(window_, shape_, found_.layout)) return end();
  ranking_.relocatedUpTo(relocations_.beyond());
  next_due_ = nextDue();
  scan();
  return end();
}

SearchEnd Searcher::end() const {
  if (window_.failed()) return SearchEnd::unreadable;
  if (window_.tooLarge()) return SearchEnd::too_large;
  return SearchEnd::searched;
}

// One pass over the file, SCAN_WIDTH positions at a time, reading on as the
// scan needs; the file's first and last positions one at a time.
inline void Searcher::scan() {
  Window& w = window_;
  const std::uint16_t first_offset = shape_.offsets[0];
  std::uint64_t q = 0;
  for (;;) {
    for (; q < SCAN_WIDTH && q + SCAN_WIDTH + SCAN_AHEAD <= w.end(); ++q) scanPosition(q);
    if (q >= SCAN_WIDTH && q + SCAN_WIDTH + SCAN_AHEAD <= w.end()) {
      earlier_stubs_ = stubBits(w.bytesAt(q - SCAN_WIDTH));
    }
    for (; q + SCAN_WIDTH + SCAN_AHEAD <= w.end(); q += SCAN_WIDTH) {
      const ScanEvents e = scanBlock(w.bytesAt(q), first_offset);
      block(q, e);
      earlier_stubs_ = e.stubs;
    }
    // Kept: the stubs of a whole table behind the scan, the block before
    // it and the byte 5 before that.
    const std::uint64_t behind = SLOT_SIZE * shape_.count + 2 * SCAN_WIDTH + SCAN_BEHIND;
    if (!w.readMore(q > behind ? q - behind : 0)) break;
    resumeWalks();
  }
  if (w.failed() || w.tooLarge()) return;
  resumeWalks();
  const std::uint64_t limit = w.end() >= SLOT_SIZE ? w.end() - (SLOT_SIZE - 1) : 0;
  for (; q < limit; ++q) scanPosition(q);
  duesBefore(limit);
  for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
    if (runs_[k].active) endRun(k, limit);
  }
}

// The events of the SCAN_WIDTH positions from q: in bulk where what they do
// is known from their bits alone, else one event at a time.
inline void Searcher::block(std::uint64_t q, const ScanEvents& e) {
  const auto& residues = RESIDUES[q % SLOT_SIZE];
  const std::uint64_t starts = e.runStarts(), ends = e.runEnds();
  std::uint64_t hits = e.first_offset_hits;
  // Hits on stubs a walk has passed start nothing.
  if (hits != 0) {
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      if (walked_to_[k] <= q) continue;
      const std::uint64_t passed = walked_to_[k] - q;
      hits &= ~(residues[k] & (passed >= SCAN_WIDTH ? ~0ull : (1ull << passed) - 1));
    }
  }
  if ((starts | ends | hits) != 0 &&
      (next_due_ >= q + SCAN_WIDTH || duesMissed(q, ends, residues)) &&
      // Blocks are counted whole for short tables, and taken run by run for
      // longer ones.
      (shape_.count <= LONGEST_INNER_RUN
           ? settledBlock(q, e.stubs, starts, ends, hits, residues)
           : longWindowBlock(q, e.stubs, starts, ends, hits, residues))) {
    return;
  }
  for (std::uint64_t any = starts | ends | hits; any != 0; any &= any - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(any));
    event(q + i, (starts >> i & 1) != 0, (ends >> i & 1) != 0, (hits >> i & 1) != 0);
  }
  duesBefore(q + SCAN_WIDTH);
}

// The events at q, a stub's position, one position at a time.
inline void Searcher::scanPosition(std::uint64_t q) {
  const std::uint8_t* p = window_.bytesAt(q);
  const bool before = q >= SLOT_SIZE && p[-static_cast<std::ptrdiff_t>(SLOT_SIZE)] == JMP_FAR;
  const ScanEvents e = scanOne(p[0], before, wordAt(p + TARGET_OFFSET_AT), shape_.offsets[0]);
  if ((e.runStarts() | e.runEnds() | e.first_offset_hits) != 0) {
    event(q, e.runStarts() != 0, e.runEnds() != 0, e.first_offset_hits != 0);
  }
  duesBefore(q + 1);
}

inline void Searcher::event(std::uint64_t q, bool run_starts, bool run_ends, bool hit) {
  if (next_due_ < q) duesBefore(q);
  const std::size_t k = q % SLOT_SIZE;
  if (run_ends) endRun(k, q);
  if (run_starts) startRun(k, q);
  if (!hit) return;
  if (shape_.count == 1) {
    // A one-stub table matches at every hit: no walk.
    if (q >= shape_.before) tableMatch(k, q, segmentAt(q));
  } else if (q >= walked_to_[k]) {
    startWalk(k, q);
  }
}

inline void Searcher::resumeWalks() {
  for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
    if (walks_[k].active) walk(k);
  }
}

inline void Searcher::startWalk(std::size_t k, std::uint64_t from) {
  walks_[k] = {true, from, from, segmentAt(from), 0};
  walk(k);
}

// table_offsets candidates from the walk's stub on: KMP over the offset
// words of its run, started over where the segment changes, until the
// table's start no longer matches, or the bytes held end (it goes on with
// the next read). The stubs walked are not looked at again.
inline void Searcher::walk(std::size_t k) {
  Walk& w = walks_[k];
  const std::uint64_t held = window_.end();
  const std::uint64_t run_start = runs_[k].start;
  const std::uint16_t segment = w.segment;
  const std::uint16_t* const table = shape_.offsets.data();
  const std::size_t* const fallback = fallback_.data();
  const std::size_t after = fallback[shape_.count - 1];
  std::size_t matched = w.matched;
  // Once none of the walk's candidates to come can be shown, they are only
  // counted, here: all but the match whose exe_offset is the run's start,
  // which is the run's slot0_run candidate (tableMatch()).
  bool counting = false;
  const std::uint64_t slot0_match = run_start + shape_.before;
  std::uint64_t counted = 0;
  std::uint64_t p = w.at;
  const std::uint8_t* stub = window_.bytesAt(p);
  for (;; p += SLOT_SIZE, stub += SLOT_SIZE) {
    if (p + SLOT_SIZE > held) {
      if (window_.ended()) break;  // too near the end to be a stub
      w.at = p;
      w.matched = matched;
      walked_to_[k] = p;
      ranking_.count(counted);
      return;
    }
    if (stub[0] != JMP_FAR || wordAt(stub + TARGET_SEGMENT_AT) != segment) break;
    const std::uint16_t offset = wordAt(stub + TARGET_OFFSET_AT);
    while (matched > 0 && table[matched] != offset) matched = fallback[matched - 1];
    if (table[matched] != offset) break;
    if (++matched < shape_.count) continue;
    matched = after;
    const std::uint64_t first_stub = p + SLOT_SIZE - SLOT_SIZE * shape_.count;
    if (counting) {
      std::uint64_t matches = 1;
      // A table of one offset over and over matches again at each next
      // stub that is the same as this one: counted on the bytes alone.
      if (after + 1 == shape_.count && p + 2 * SLOT_SIZE <= held) {
        const std::uint64_t same =
            repeatedStubBytes(stub, static_cast<std::size_t>(held - p - SLOT_SIZE)) / SLOT_SIZE;
        matches += same;
        p += SLOT_SIZE * same;
        stub += SLOT_SIZE * same;
      }
      // Their first stubs lie from first_stub on, 5 bytes apart, in the
      // residue of slot0_match.
      counted += matches;
      if (slot0_match >= first_stub && slot0_match < first_stub + SLOT_SIZE * matches) --counted;
      continue;
    }
    if (first_stub < shape_.before) continue;
    tableMatch(k, first_stub, segment);
    counting = ranking_.tablesSettled(first_stub + SLOT_SIZE);
  }
  ranking_.count(counted);
  w.active = false;
  walked_to_[k] = p == w.from ? w.from + SLOT_SIZE : p;
}

// The table's offsets in order from `first_stub`, all in `segment`, in the
// run of residue k being passed: a table_offsets candidate, unless it is
// counted with a better kind where the run or a relocated chain begins at
// exe_offset or first_stub.
inline void Searcher::tableMatch(std::size_t k, std::uint64_t first_stub, std::uint16_t segment) {
  const std::uint64_t exe_offset = first_stub - shape_.before;
  const std::uint64_t run_start = runs_[k].start;
  if (exe_offset == run_start || first_stub == run_start) return;
  if (exe_offset < relocations_.beyond() &&
      (relocations_.chainAt(exe_offset) >= shape_.first_slot + shape_.count ||
       relocations_.chainAt(first_stub) >= shape_.count)) {
    return;
  }
  add(exe_offset, first_stub, CandidateKind::table_offsets, segment);
}

// Counts a candidate, and keeps it when it is among the best so far; what
// its stubs jump to is read then, while they are held.
void Searcher::add(std::uint64_t exe_offset, std::uint64_t first_stub, CandidateKind kind,
                   std::uint16_t segment) {
  const std::uint64_t relocated = relocations_.among(first_stub, shape_.count);
  if (!ranking_.counts(relocated, kind, exe_offset)) return;
  Run& run = runs_[first_stub % SLOT_SIZE];
  Candidate c{exe_offset, first_stub, run.start, 0, relocated, kind, {}};
  c.targets = kind == CandidateKind::table_offsets
                  ? Targets{Targets::State::this_table, segment, 0, 0}
                  : ranking_.targetsAt(window_.bytesAt(first_stub));
  run.shown = true;
  ranking_.keep(c);
}

namespace {

class FileSource : public ExeSource {
 public:
  explicit FileSource(common::File& file) : file_(file) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override { return file_.read(dst, n); }
  bool failed() const override { return file_.failed(); }

 private:
  common::File& file_;
};

class MemorySource : public ExeSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    const std::size_t got = std::min(n, bytes_.size() - at_);
    if (got > 0) std::memcpy(dst, bytes_.data() + at_, got);
    at_ += got;
    return got;
  }
  bool failed() const override { return false; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

Search searchStubs(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
                   std::span<const std::uint16_t> offsets, std::size_t chunk) {
  MemorySource source(exe);
  Window window(source, chunk, std::numeric_limits<std::uint64_t>::max() - 1);
  Search found;
  Searcher(first_slot, offsets, window, found).run();
  return found;
}

SearchEnd searchStubs(common::File& file, std::uint64_t first_slot,
                      std::span<const std::uint16_t> offsets, Search& found) {
  FileSource source(file);
  Window window(source, READ_CHUNK, MAX_EXE_BYTES);
  return Searcher(first_slot, offsets, window, found).run();
}

}  // namespace farlink
