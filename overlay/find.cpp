#include "find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "file.h"
#include "find_scan.h"
#include "line.h"
#include "stub.h"

namespace farlink {

namespace {

// The little-endian word at `p`, which the buffer holds.
std::uint16_t wordAt(const std::uint8_t* p) {
  common::Le16 word;
  std::memcpy(&word, p, sizeof word);
  return word.value();
}

// The farthest a relocation table reaches into the file: at offset 0xffff,
// 0xffff entries of 4 bytes.
constexpr std::uint64_t TABLE_REACH = 0xffff + std::uint64_t{0xffff} * 4;
// The farthest word an entry can name: the image at 0xffff paragraphs, then
// segment 0xffff, offset 0xffff.
constexpr std::uint64_t RELOCATION_REACH = std::uint64_t{0xffff} * 16 * 2 + 0xffff + 2;
// The buffer: room for everything the relocation table can name, read before
// the scan begins, and later for the bytes of a whole stub table behind the
// scan (65535 stubs) and a chunk ahead of it.
constexpr std::size_t BUFFER_BYTES = std::size_t{4} << 20;
static_assert(RELOCATION_REACH + SCAN_WIDTH < BUFFER_BYTES);
static_assert(TABLE_REACH < RELOCATION_REACH);

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

// The bytes of the EXE held, file positions [base, end), read from `source`
// a chunk at a time into one buffer allocated once.
class Window {
 public:
  Window(ExeSource& source, std::size_t chunk, std::uint64_t limit)
      : source_(source),
        chunk_(std::min(chunk, BUFFER_BYTES / 2)),
        limit_(limit),
        bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(BUFFER_BYTES)) {}

  const std::uint8_t* bytesAt(std::uint64_t position) const {
    return bytes_.get() + (position - base_);
  }
  std::uint64_t end() const { return end_; }
  // Whether the file has ended at end().
  bool ended() const { return ended_; }
  bool failed() const { return failed_; }
  bool tooLarge() const { return end_ > limit_; }

  // Reads one more chunk, keeping the bytes from `keep_from` on. False when
  // nothing more can come: the file ended, a read failed, or it holds more
  // than the limit.
  bool readMore(std::uint64_t keep_from) {
    if (ended_ || failed_ || tooLarge()) return false;
    if (end_ - base_ + chunk_ > BUFFER_BYTES) {
      std::memmove(bytes_.get(), bytesAt(keep_from), end_ - keep_from);
      base_ = keep_from;
    }
    // One byte past the limit tells that the file holds more.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, limit_ + 1 - end_));
    const std::size_t got = source_.read(bytes_.get() + (end_ - base_), want);
    end_ += got;
    if (source_.failed()) failed_ = true;
    if (got < want) ended_ = true;
    return !failed_ && !tooLarge();
  }

  // Reads on, keeping everything, until `position` is held or the file ends.
  bool readTo(std::uint64_t position) {
    while (end_ < position) {
      if (!readMore(base_)) return !failed_ && !tooLarge();
    }
    return true;
  }

 private:
  ExeSource& source_;
  std::size_t chunk_;
  std::uint64_t limit_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// Whether a is better than b: more relocated segment words, then a better
// kind, then a smaller exe_offset.
bool better(std::uint64_t relocated, CandidateKind kind, std::uint64_t exe_offset,
            const Candidate& b) {
  if (relocated != b.relocated) return relocated > b.relocated;
  if (kind != b.kind) return kind < b.kind;
  return exe_offset < b.exe_offset;
}

bool better(const Candidate& a, const Candidate& b) {
  return better(a.relocated, a.kind, a.exe_offset, b);
}

// RESIDUES[r][k]: the bits i of a scan block whose position, the block
// beginning at a position of residue r mod 5, has residue k.
constexpr std::array<std::array<std::uint64_t, SLOT_SIZE>, SLOT_SIZE> RESIDUES = [] {
  std::array<std::array<std::uint64_t, SLOT_SIZE>, SLOT_SIZE> r{};
  for (std::size_t from = 0; from < SLOT_SIZE; ++from) {
    for (std::size_t i = 0; i < SCAN_WIDTH; ++i) r[from][(from + i) % SLOT_SIZE] |= 1ull << i;
  }
  return r;
}();

// The longest run that can both begin and end within one scan block.
constexpr std::uint64_t LONGEST_INNER_RUN = (SCAN_WIDTH - 1) / SLOT_SIZE;

// Bit i: the bit of position i - shift, `now` holding the block's positions
// and `earlier` the block's before it (0 < shift < 64).
std::uint64_t back(std::uint64_t now, std::uint64_t earlier, unsigned shift) {
  return now << shift | earlier >> (SCAN_WIDTH - shift);
}

class Searcher {
 public:
  Searcher(std::uint64_t first_slot, std::span<const std::uint16_t> offsets)
      : first_slot_(first_slot),
        table_(offsets),
        count_(offsets.size()),
        before_(SLOT_SIZE * first_slot),
        slot0_span_(SLOT_SIZE * (first_slot + offsets.size() - 1)),
        near_low_(std::max<std::uint64_t>(2, first_slot + 1)),
        near_high_(first_slot + offsets.size() - 1),
        fallback_(offsets.size(), 0),
        targets_(offsets.size()) {
    // The KMP failure function: fallback_[m] is the length of the longest
    // proper prefix of the table's first m + 1 offsets that is also their
    // suffix.
    for (std::size_t m = 1, k = 0; m < count_; ++m) {
      while (k > 0 && table_[m] != table_[k]) k = fallback_[k - 1];
      if (table_[m] == table_[k]) ++k;
      fallback_[m] = k;
    }
    if (near_low_ > near_high_) near_low_ = NONE;
    near_floor_bytes_ = near_low_ == NONE ? NONE : SLOT_SIZE * (near_low_ - 1);
    near_reach_ = near_low_;
  }

  SearchEnd run(Window& window, Search& found) {
    window_ = &window;
    found_ = &found;
    found.best.clear();
    found.best.reserve(MAX_SHOWN);
    found.count = 0;
    found.near_misses.clear();
    found.near_misses.reserve(MAX_NEAR_MISSES);
    if (!readLayout()) return end();
    scan();
    return end();
  }

 private:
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
  struct Chain {
    std::uint64_t start;
    std::uint64_t length;
  };
  // A match of the table's offsets being walked along a run, KMP fashion.
  struct Walk {
    bool active = false;
    std::uint64_t from = 0;  // the stub whose offset word began it
    std::uint64_t at = 0;    // the next stub to look at
    std::uint16_t segment = 0;
    std::size_t matched = 0;
  };

  SearchEnd end() const {
    if (window_->failed()) return SearchEnd::unreadable;
    if (window_->tooLarge()) return SearchEnd::too_large;
    return SearchEnd::searched;
  }

  // Whether p is a stub, p being known.
  bool isStub(std::uint64_t p) const {
    return p + SLOT_SIZE <= window_->end() && *window_->bytesAt(p) == JMP_FAR;
  }
  std::uint16_t segmentAt(std::uint64_t stub) const {
    return wordAt(window_->bytesAt(stub) + TARGET_SEGMENT_AT);
  }

  // The DOS EXE header and the stubs its relocation entries name; everything
  // these reach is held before the scan begins.
  bool readLayout() {
    Window& w = *window_;
    if (!w.readTo(sizeof(MzHeader))) return false;
    if (w.end() < sizeof(MzHeader)) return true;
    MzHeader mz;
    std::memcpy(&mz, w.bytesAt(0), sizeof mz);
    const std::uint8_t* sig = w.bytesAt(0);
    if (!((sig[0] == 'M' && sig[1] == 'Z') || (sig[0] == 'Z' && sig[1] == 'M'))) return true;
    ExeLayout& layout = found_->layout;
    layout.mz = true;
    layout.image_at = std::uint64_t{mz.e_cparhdr.value()} * 16;
    const std::uint64_t table = mz.e_lfarlc.value();
    if (!w.readTo(table + 4 * std::uint64_t{mz.e_crlc.value()})) return false;
    const std::uint64_t whole = table >= w.end() ? 0 : (w.end() - table) / 4;
    layout.relocations = std::min<std::uint64_t>(mz.e_crlc.value(), whole);
    std::vector<std::uint64_t> named;
    named.reserve(layout.relocations);
    for (std::uint64_t k = 0; k < layout.relocations; ++k) {
      const std::uint8_t* entry = w.bytesAt(table + 4 * k);
      const std::uint64_t word =
          layout.image_at + std::uint64_t{wordAt(entry + 2)} * 16 + wordAt(entry);
      if (word >= TARGET_SEGMENT_AT) named.push_back(word - TARGET_SEGMENT_AT);
    }
    if (named.empty()) return true;
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    if (!w.readTo(named.back() + SLOT_SIZE)) return false;
    for (std::uint64_t stub : named) {
      if (isStub(stub)) {
        relocated_[stub % SLOT_SIZE].push_back(stub);
        beyond_relocations_ = stub + 1;
      }
    }
    // The relocated chains, and where the stubs of their candidates end.
    for (const auto& stubs : relocated_) {
      for (std::size_t i = 0; i < stubs.size();) {
        std::size_t length = 1;
        while (i + length < stubs.size() && stubs[i + length] == stubs[i] + SLOT_SIZE * length) {
          ++length;
        }
        const std::uint64_t start = stubs[i];
        chains_[start % SLOT_SIZE].push_back({start, length});
        if (length >= count_ && start >= before_) {
          chain_dues_.push_back(start + SLOT_SIZE * (count_ - 1));
        }
        if (length >= first_slot_ + count_) chain_dues_.push_back(start + slot0_span_);
        i += length;
      }
    }
    std::sort(chain_dues_.begin(), chain_dues_.end());
    next_due_ = nextDue();
    return true;
  }

  // One pass over the file, SCAN_WIDTH positions at a time, reading on as
  // the scan needs; the file's first and last positions one at a time.
  void scan() {
    Window& w = *window_;
    const std::uint16_t first_offset = table_[0];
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
      const std::uint64_t behind = SLOT_SIZE * count_ + 2 * SCAN_WIDTH + SCAN_BEHIND;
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

  // The events of the SCAN_WIDTH positions from q: in bulk where what they
  // do is known from their bits alone, else one event at a time.
  void block(std::uint64_t q, const ScanEvents& e) {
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
        (count_ <= LONGEST_INNER_RUN ? settledBlock(q, e.stubs, starts, ends, hits, residues)
                                     : longWindowBlock(q, e.stubs, starts, ends, hits, residues))) {
      return;
    }
    for (std::uint64_t any = starts | ends | hits; any != 0; any &= any - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(any));
      event(q + i, (starts >> i & 1) != 0, (ends >> i & 1) != 0, (hits >> i & 1) != 0);
    }
    duesBefore(q + SCAN_WIDTH);
  }

  // Whether every window end due in the block from q belongs to a run that
  // ends in the block before reaching it, so that nothing is due after all:
  // a run too short for its slot0_run candidate, whose window end was set
  // when it began. Only for the blocks where the first_slot_run candidates
  // are settled (settledBlock()), which end those runs.
  bool duesMissed(std::uint64_t q, std::uint64_t ends,
                  const std::array<std::uint64_t, SLOT_SIZE>& residues) const {
    if (first_slot_ == 0 || !firstSettled(q) || runsSettled(q)) return false;
    if (chain_due_ < chain_dues_.size() && chain_dues_[chain_due_] < q + SCAN_WIDTH) return false;
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      const Run& run = runs_[k];
      const std::uint64_t due = std::min(run.due[0], run.due[1]);
      if (due >= q + SCAN_WIDTH) continue;
      const std::uint64_t t = ends & residues[k];
      if (!run.active || t == 0 || q + lowest(t) > due) return false;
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
  bool longWindowBlock(std::uint64_t q, std::uint64_t stubs, std::uint64_t starts,
                       std::uint64_t ends, std::uint64_t hits,
                       const std::array<std::uint64_t, SLOT_SIZE>& residues) {
    if (count_ <= LONGEST_INNER_RUN || innerNearMiss(ends, residues, stubs)) return false;
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      const std::uint64_t s = starts & residues[k], t = ends & residues[k];
      // A run going into the block can only end there.
      if (t != 0 && runs_[k].active) endRun(k, q + lowest(t));
      if (s != 0 && (t == 0 || highest(s) > highest(t))) startRun(k, q + highest(s));
      std::uint64_t walked = hits & residues[k];
      if (t != 0) walked &= ~((2ull << highest(t)) - 1);
      for (; walked != 0; walked &= walked - 1) {
        const std::uint64_t at = q + lowest(walked);
        if (at >= walked_to_[k]) startWalk(k, at);
      }
    }
    duesBefore(q + SCAN_WIDTH);
    return true;
  }

  // Once no candidate to come can be shown, and the windows are short
  // enough to see whole within a block and the one before, the block's
  // candidates are counted from its bits: a run that ends at p has at least
  // n stubs when the n positions 5, 10, ... 5n before p hold stubs. The run
  // going into the block, whose start is known, may end as a near miss; one
  // begun in the block may too (innerNearMiss()), and the block then goes one
  // event at a time.
  // Inlined into block(): on the hostile shapes it runs for nearly every
  // block, where a call's cost shows.
  [[gnu::always_inline]] bool settledBlock(std::uint64_t q, std::uint64_t stubs,
                                           std::uint64_t starts, std::uint64_t ends,
                                           std::uint64_t hits,
                                           const std::array<std::uint64_t, SLOT_SIZE>& residues) {
    // Where only the first_slot_run candidates are settled, the block's
    // slot0_run candidates must not be there: no long run ends in it, and
    // no run begun in it reaches its slot0_run's window end in it.
    // A run long enough for its slot0_run candidate shows within a block
    // and the one before only for a short table: a longer one's candidate
    // was due, and counted then, before a run of it can end here.
    const bool short_table = first_slot_ + count_ <= LONGEST_INNER_RUN;
    const bool first_only = first_slot_ > 0 && !runsSettled(q) && firstSettled(q);
    if ((starts | ends) != 0) {
      if (q < before_ || count_ > LONGEST_INNER_RUN || (!first_only && !short_table)) return false;
      if (!first_only && !runsSettled(q)) return false;
      for (const Run& run : runs_) {
        const bool settled =
            first_only ? run.first_counted || (run.counted && short_table) : run.counted;
        if (run.active && !(settled && !run.shown && run.start >= before_)) return false;
      }
    }
    if (hits != 0) {
      if (count_ != 1 || !tablesSettled(q)) return false;
      // A hit first_slot stubs after its run's start is the first stub of
      // that run's slot0_run candidate, not a table_offsets one; that window
      // end then lies in this block. Such a run is not counted here: it is
      // due (nothing is counted here then), found long here (nor), begun
      // here where slot0_run candidates are counted, or counted from before.
      if (first_slot_ > 0) {
        if (!first_only && starts != 0) return false;
        for (const Run& run : runs_) {
          const std::uint64_t window_end = run.start + slot0_span_;
          if (run.active && run.counted && window_end >= q && window_end < q + SCAN_WIDTH) {
            return false;
          }
        }
      }
    }
    const auto atLeast = [&](std::uint64_t n) {
      std::uint64_t whole = ends;
      for (std::uint64_t j = 1; j <= n; ++j) {
        whole &= back(stubs, earlier_stubs_, static_cast<unsigned>(SLOT_SIZE * j));
      }
      return static_cast<std::uint64_t>(__builtin_popcountll(whole));
    };
    std::uint64_t n = 0;
    if (ends != 0) {
      if (short_table) {
        const std::uint64_t long_runs = atLeast(first_slot_ + count_);
        if (first_only && long_runs != 0) return false;
        n += long_runs;
      }
      if (first_slot_ > 0) n += atLeast(count_);
    }
    if (first_only) {
      for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
        const std::uint64_t s = starts & residues[k], t = ends & residues[k];
        if (s != 0 && (t == 0 || highest(s) > highest(t)) &&
            q + highest(s) + slot0_span_ < q + SCAN_WIDTH) {
          return false;
        }
      }
    }
    if (near_low_ != NONE && ends != 0) {
      if (innerNearMiss(ends, residues, stubs)) return false;
      // A run going into the block ends at its residue's first run end.
      for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
        const std::uint64_t t = ends & residues[k];
        if (t != 0 && runs_[k].active) endsNearMiss(runs_[k].start, q + lowest(t));
      }
    }
    // A hit is a table_offsets candidate unless its run begins there.
    n += static_cast<std::uint64_t>(__builtin_popcountll(hits & ~starts));
    found_->count += n;
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      const std::uint64_t s = starts & residues[k], t = ends & residues[k];
      if (s != 0 && (t == 0 || highest(s) > highest(t))) {
        const std::uint64_t start = q + highest(s);
        runs_[k] = first_only ? Run{true, start, {NONE, start + slot0_span_}, false, false, true}
                              : Run{true, start, {NONE, NONE}, false, true, false};
      } else if (t != 0) {
        runs_[k] = Run{};
      }
    }
    if (first_only) next_due_ = nextDue();
    return true;
  }

  static unsigned lowest(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_ctzll(bits));
  }
  static unsigned highest(std::uint64_t bits) {
    return 63 - static_cast<unsigned>(__builtin_clzll(bits));
  }

  // The run from `start` has ended at `end`, where its next stub would be or
  // at the file's end: kept when it is a near miss among the best so far.
  // In whatever order the runs come, the best are kept. A run too short for
  // the worst kept is passed over without working out its length.
  void endsNearMiss(std::uint64_t start, std::uint64_t end) {
    if (end - start > near_floor_bytes_) [[unlikely]]
      keepNearMiss(start, end);
  }
  [[gnu::noinline]] void keepNearMiss(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t length = (end - start + SLOT_SIZE - 1) / SLOT_SIZE;
    if (length > near_high_) return;
    auto& misses = found_->near_misses;
    const auto beats = [&](const NearMiss& b) {
      return length != b.length ? length > b.length : start < b.start;
    };
    if (misses.size() == MAX_NEAR_MISSES) {
      if (!beats(misses.back())) return;
      misses.pop_back();
    }
    NearMiss miss{start, length, {}};
    // Where the run broke is the position being scanned, still held; past
    // the bytes held there is only the file's end.
    const std::uint64_t at = start + SLOT_SIZE * length;
    if (at + SLOT_SIZE <= window_->end()) miss.break_byte = *window_->bytesAt(at);
    misses.insert(std::find_if(misses.begin(), misses.end(), beats), miss);
    if (misses.size() == MAX_NEAR_MISSES) {
      const std::uint64_t worst = misses.back().length;
      near_floor_bytes_ = SLOT_SIZE * (worst - 1);
      near_reach_ = worst >= near_high_ ? NONE : worst + 1;
    }
  }

  // Whether a run that both begins and ends in the block being scanned, its
  // run ends and stub bits given, can be kept as a near miss, which a block
  // taken whole would pass over: one that ends at p is long enough when the
  // positions 5, 10, ... 5 * reach before p hold stubs. A residue's first
  // run end ends the run going into the block, if one is.
  bool innerNearMiss(std::uint64_t ends, const std::array<std::uint64_t, SLOT_SIZE>& residues,
                     std::uint64_t stubs) const {
    const std::uint64_t reach = near_reach_;
    if (reach > LONGEST_INNER_RUN) return false;
    std::uint64_t inner = 0;
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      std::uint64_t t = ends & residues[k];
      if (t != 0 && runs_[k].active) t &= t - 1;
      inner |= t;
    }
    for (std::uint64_t j = 1; inner != 0 && j <= reach; ++j) {
      inner &= back(stubs, earlier_stubs_, static_cast<unsigned>(SLOT_SIZE * j));
    }
    return inner != 0;
  }

  // The worst candidate shown, once MAX_SHOWN are.
  const Candidate* worstShown() const {
    return found_->best.size() == MAX_SHOWN ? &found_->best.back() : nullptr;
  }

  // Whether no candidate of a run that begins at `start` or later can be
  // shown: past every relocated stub its candidates have no relocated
  // segment word and are of kind slot0_run or first_slot_run, at an
  // exe_offset from start - 5 * first_slot on.
  bool runsSettled(std::uint64_t start) const {
    const Candidate* worst = worstShown();
    if (worst == nullptr || start < before_ + beyond_relocations_) return false;
    return worst->relocated > 0 || worst->kind < CandidateKind::slot0_run ||
           (worst->kind == CandidateKind::slot0_run && start > worst->exe_offset);
  }

  // Whether no first_slot_run candidate of a run that begins at `start` or
  // later can be shown (its slot0_run candidate still may be): it is of a
  // kind no better than the worst shown, at a greater exe_offset.
  bool firstSettled(std::uint64_t start) const {
    const Candidate* worst = worstShown();
    if (first_slot_ == 0 || worst == nullptr || start < before_ + beyond_relocations_) {
      return false;
    }
    return worst->relocated > 0 || worst->kind < CandidateKind::first_slot_run ||
           (worst->kind == CandidateKind::first_slot_run && start - before_ > worst->exe_offset);
  }

  // The same for table_offsets candidates whose first stub is at `from` or
  // later.
  bool tablesSettled(std::uint64_t from) const {
    const Candidate* worst = worstShown();
    if (worst == nullptr || from < before_ + beyond_relocations_) return false;
    return worst->relocated > 0 || worst->kind < CandidateKind::table_offsets ||
           from - before_ > worst->exe_offset;
  }

  // The events at q, a stub's position, one position at a time.
  void scanPosition(std::uint64_t q) {
    const std::uint8_t* p = window_->bytesAt(q);
    const bool before = q >= SLOT_SIZE && p[-static_cast<std::ptrdiff_t>(SLOT_SIZE)] == JMP_FAR;
    const ScanEvents e = scanOne(p[0], before, wordAt(p + TARGET_OFFSET_AT), table_[0]);
    if ((e.runStarts() | e.runEnds() | e.first_offset_hits) != 0) {
      event(q, e.runStarts() != 0, e.runEnds() != 0, e.first_offset_hits != 0);
    }
    duesBefore(q + 1);
  }

  void event(std::uint64_t q, bool run_starts, bool run_ends, bool hit) {
    if (next_due_ < q) duesBefore(q);
    const std::size_t k = q % SLOT_SIZE;
    if (run_ends) endRun(k, q);
    if (run_starts) startRun(k, q);
    if (!hit) return;
    if (count_ == 1) {
      // A one-stub table matches at every hit: no walk.
      if (q >= before_) tableMatch(k, q, segmentAt(q));
    } else if (q >= walked_to_[k]) {
      startWalk(k, q);
    }
  }

  void startRun(std::size_t k, std::uint64_t start) {
    Run& run = runs_[k];
    run.active = true;
    run.start = start;
    run.shown = false;
    run.counted = runsSettled(start);
    run.first_counted = false;
    if (run.counted) {
      run.due = {NONE, NONE};
      return;
    }
    run.first_counted = firstSettled(start);
    run.due[0] = start >= before_ && !run.first_counted ? start + SLOT_SIZE * (count_ - 1) : NONE;
    run.due[1] = start + slot0_span_;
    next_due_ = std::min({next_due_, run.due[0], run.due[1]});
  }

  // The run of residue k ends at `end`: its shown candidates learn its
  // length, its counted candidates are counted, and the ends it did not
  // reach are no longer due.
  void endRun(std::size_t k, std::uint64_t end) {
    Run& run = runs_[k];
    run.active = false;
    endsNearMiss(run.start, end);
    if (run.shown || run.counted) {
      const std::uint64_t length = (end - run.start + SLOT_SIZE - 1) / SLOT_SIZE;
      if (run.shown) {
        for (Candidate& c : found_->best) {
          if (c.run_start == run.start) c.run_length = length;
        }
      }
      if (run.counted) {
        found_->count += (length >= first_slot_ + count_ ? 1 : 0) +
                         (first_slot_ > 0 && length >= count_ && run.start >= before_ ? 1 : 0);
      }
    }
    if (run.first_counted) {
      const std::uint64_t length = (end - run.start + SLOT_SIZE - 1) / SLOT_SIZE;
      found_->count += length >= count_ && run.start >= before_ ? 1 : 0;
      run.first_counted = false;
    }
    const bool was_next = next_due_ != NONE && (run.due[0] == next_due_ || run.due[1] == next_due_);
    run.due = {NONE, NONE};
    if (was_next) next_due_ = nextDue();
  }

  std::uint64_t nextDue() const {
    std::uint64_t next = chain_due_ < chain_dues_.size() ? chain_dues_[chain_due_] : NONE;
    for (const Run& run : runs_) next = std::min({next, run.due[0], run.due[1]});
    return next;
  }

  // Every window end before `position`, in order, each once.
  void duesBefore(std::uint64_t position) {
    while (next_due_ < position) {
      const std::uint64_t last = next_due_;
      Run& run = runs_[last % SLOT_SIZE];
      for (std::uint64_t& due : run.due) {
        if (due == last) due = NONE;
      }
      while (chain_due_ < chain_dues_.size() && chain_dues_[chain_due_] == last) ++chain_due_;
      windowEnds(last);
      next_due_ = nextDue();
    }
  }

  // The stubs of a candidate of kinds slot0_relocated_chain to
  // first_slot_run end at `last`, in the run being passed.
  void windowEnds(std::uint64_t last) {
    const Run& run = runs_[last % SLOT_SIZE];
    if (!run.active || last < slot0_span_) return;
    const std::uint64_t exe_offset = last - slot0_span_;
    const std::uint64_t first_stub = exe_offset + before_;
    if (first_stub < run.start) return;
    CandidateKind kind;
    if (chainAt(exe_offset) >= first_slot_ + count_) {
      kind = CandidateKind::slot0_relocated_chain;
    } else if (exe_offset == run.start) {
      kind = CandidateKind::slot0_run;
    } else if (chainAt(first_stub) >= count_) {
      kind = CandidateKind::first_slot_relocated_chain;
    } else if (first_stub == run.start) {
      kind = CandidateKind::first_slot_run;
    } else {
      return;
    }
    add(exe_offset, first_stub, kind, 0);
  }

  void resumeWalks() {
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      if (walks_[k].active) walk(k);
    }
  }

  void startWalk(std::size_t k, std::uint64_t from) {
    walks_[k] = {true, from, from, segmentAt(from), 0};
    walk(k);
  }

  // table_offsets candidates from the walk's stub on: KMP over the offset
  // words of its run, started over where the segment changes, until the
  // table's start no longer matches, or the bytes held end (it goes on with
  // the next read). The stubs walked are not looked at again.
  void walk(std::size_t k) {
    Walk& w = walks_[k];
    const std::uint64_t held = window_->end();
    const std::uint64_t run_start = runs_[k].start;
    const std::uint16_t segment = w.segment;
    const std::uint16_t* const table = table_.data();
    const std::size_t* const fallback = fallback_.data();
    const std::size_t after = fallback[count_ - 1];
    std::size_t matched = w.matched;
    // Once none of the walk's candidates to come can be shown, they are only
    // counted, here: all but the match whose exe_offset is the run's start,
    // which is the run's slot0_run candidate (tableMatch()).
    bool counting = false;
    const std::uint64_t slot0_match = run_start + before_;
    std::uint64_t counted = 0;
    std::uint64_t p = w.at;
    const std::uint8_t* stub = window_->bytesAt(p);
    for (;; p += SLOT_SIZE, stub += SLOT_SIZE) {
      if (p + SLOT_SIZE > held) {
        if (window_->ended()) break;  // too near the end to be a stub
        w.at = p;
        w.matched = matched;
        walked_to_[k] = p;
        found_->count += counted;
        return;
      }
      if (stub[0] != JMP_FAR || wordAt(stub + TARGET_SEGMENT_AT) != segment) break;
      const std::uint16_t offset = wordAt(stub + TARGET_OFFSET_AT);
      while (matched > 0 && table[matched] != offset) matched = fallback[matched - 1];
      if (table[matched] != offset) break;
      if (++matched < count_) continue;
      matched = after;
      const std::uint64_t first_stub = p + SLOT_SIZE - SLOT_SIZE * count_;
      if (counting) {
        std::uint64_t matches = 1;
        // A table of one offset over and over matches again at each next
        // stub that is the same as this one: counted on the bytes alone.
        if (after + 1 == count_ && p + 2 * SLOT_SIZE <= held) {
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
      if (first_stub < before_) continue;
      tableMatch(k, first_stub, segment);
      counting = tablesSettled(first_stub + SLOT_SIZE);
    }
    found_->count += counted;
    w.active = false;
    walked_to_[k] = p == w.from ? w.from + SLOT_SIZE : p;
  }

  // The table's offsets in order from `first_stub`, all in `segment`, in the
  // run of residue k being passed: a table_offsets candidate, unless it is
  // counted with a better kind where the run or a relocated chain begins at
  // exe_offset or first_stub.
  void tableMatch(std::size_t k, std::uint64_t first_stub, std::uint16_t segment) {
    const std::uint64_t exe_offset = first_stub - before_;
    const std::uint64_t run_start = runs_[k].start;
    if (exe_offset == run_start || first_stub == run_start) return;
    if (exe_offset < beyond_relocations_ &&
        (chainAt(exe_offset) >= first_slot_ + count_ || chainAt(first_stub) >= count_)) {
      return;
    }
    add(exe_offset, first_stub, CandidateKind::table_offsets, segment);
  }

  // The length of the relocated chain that begins at p, 0 when none does.
  std::uint64_t chainAt(std::uint64_t p) const {
    const auto& chains = chains_[p % SLOT_SIZE];
    if (chains.empty()) return 0;
    const auto it = std::lower_bound(chains.begin(), chains.end(), p,
                                     [](const Chain& c, std::uint64_t at) { return c.start < at; });
    return it != chains.end() && it->start == p ? it->length : 0;
  }

  // How many of the stubs from `first_stub` on are relocated.
  std::uint64_t relocatedAmong(std::uint64_t first_stub) const {
    if (first_stub >= beyond_relocations_) return 0;
    const auto& stubs = relocated_[first_stub % SLOT_SIZE];
    if (stubs.empty()) return 0;
    const auto from = std::lower_bound(stubs.begin(), stubs.end(), first_stub);
    const auto to = std::lower_bound(from, stubs.end(), first_stub + SLOT_SIZE * count_);
    return static_cast<std::uint64_t>(to - from);
  }

  // Counts a candidate, and keeps it when it is among the best so far; what
  // its stubs jump to is read then, while they are held.
  void add(std::uint64_t exe_offset, std::uint64_t first_stub, CandidateKind kind,
           std::uint16_t segment) {
    ++found_->count;
    const std::uint64_t relocated = relocatedAmong(first_stub);
    auto& best = found_->best;
    if (best.size() == MAX_SHOWN) {
      if (!better(relocated, kind, exe_offset, best.back())) return;
      best.pop_back();
    }
    Run& run = runs_[first_stub % SLOT_SIZE];
    Candidate c{exe_offset, first_stub, run.start, 0, relocated, kind, {}};
    c.targets = kind == CandidateKind::table_offsets
                    ? Targets{Targets::State::this_table, segment, 0, 0}
                    : targetsAt(first_stub);
    run.shown = true;
    best.insert(
        std::upper_bound(best.begin(), best.end(), c,
                         [](const Candidate& a, const Candidate& b) { return better(a, b); }),
        c);
  }

  // What the stubs from `first_stub` on jump to.
  Targets targetsAt(std::uint64_t first_stub) {
    const std::uint8_t* stubs = window_->bytesAt(first_stub);
    const std::uint16_t segment = wordAt(stubs + TARGET_SEGMENT_AT);
    const std::uint16_t offset = wordAt(stubs + TARGET_OFFSET_AT);
    bool this_table = true, one_segment = true, one_target = true;
    for (std::size_t k = 0; k < count_; ++k) {
      const std::uint8_t* stub = stubs + SLOT_SIZE * k;
      const std::uint16_t o = wordAt(stub + TARGET_OFFSET_AT);
      const std::uint16_t s = wordAt(stub + TARGET_SEGMENT_AT);
      this_table = this_table && o == table_[k];
      one_segment = one_segment && s == segment;
      one_target = one_target && o == offset && s == segment;
      targets_[k] = std::uint32_t{s} << 16 | o;
    }
    if (this_table && one_segment) return {Targets::State::this_table, segment, 0, 0};
    if (one_target) return {Targets::State::one_target, segment, offset, 0};
    std::sort(targets_.begin(), targets_.end());
    const auto different = std::unique(targets_.begin(), targets_.end()) - targets_.begin();
    return {Targets::State::different, 0, 0, static_cast<std::uint64_t>(different)};
  }

  std::uint64_t first_slot_;
  std::span<const std::uint16_t> table_;
  std::size_t count_;         // the table's stubs
  std::uint64_t before_;      // from slot 0's stub to the first slot's: 5 * first_slot
  std::uint64_t slot0_span_;  // from slot 0's stub to the table's last stub
  // The lengths of a near miss's run: max(2, first_slot + 1) to first_slot +
  // jump_count - 1; near_low_ NONE where none can be.
  std::uint64_t near_low_;
  std::uint64_t near_high_;
  // A run is looked at as a near miss when it ends more than this many bytes
  // past its start: it has at least near_low_ stubs, or as many as the worst
  // kept once MAX_NEAR_MISSES are; NONE where none can be.
  std::uint64_t near_floor_bytes_ = NONE;
  // The fewest stubs a run needs to be kept as a near miss when it ends past
  // every one kept so far, NONE when no run can be: one of as many stubs as
  // the worst kept ends later, so begins later, and ranks below it.
  std::uint64_t near_reach_ = NONE;
  std::vector<std::size_t> fallback_;
  std::vector<std::uint32_t> targets_;  // room to count one candidate's targets
  Window* window_ = nullptr;
  Search* found_ = nullptr;
  // Per residue mod 5: the relocated stubs and their chains in file order,
  // the run being passed, the walk, and how far walks have gone.
  std::array<std::vector<std::uint64_t>, SLOT_SIZE> relocated_;
  std::array<std::vector<Chain>, SLOT_SIZE> chains_;
  std::array<Run, SLOT_SIZE> runs_{};
  std::array<Walk, SLOT_SIZE> walks_{};
  std::array<std::uint64_t, SLOT_SIZE> walked_to_{};
  // One past the last relocated stub, 0 when none is.
  std::uint64_t beyond_relocations_ = 0;
  // Where the stubs of the relocated chains' candidates end, in order.
  std::vector<std::uint64_t> chain_dues_;
  std::size_t chain_due_ = 0;
  std::uint64_t next_due_ = NONE;
  // The stub bits of the block before the one being scanned.
  std::uint64_t earlier_stubs_ = 0;
};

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

SearchEnd searchStubs(ExeSource& source, std::uint64_t first_slot,
                      std::span<const std::uint16_t> offsets, Search& found, std::size_t chunk) {
  Window window(source, chunk, MAX_EXE_BYTES);
  return Searcher(first_slot, offsets).run(window, found);
}

Search searchStubs(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
                   std::span<const std::uint16_t> offsets, std::size_t chunk) {
  MemorySource source(exe);
  Window window(source, chunk, std::numeric_limits<std::uint64_t>::max() - 1);
  Search found;
  Searcher(first_slot, offsets).run(window, found);
  return found;
}

SearchEnd searchStubs(common::File& file, std::uint64_t first_slot,
                      std::span<const std::uint16_t> offsets, Search& found) {
  FileSource source(file);
  return searchStubs(source, first_slot, offsets, found);
}

}  // namespace farlink
