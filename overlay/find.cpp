#include "find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "input.h"
#include "line.h"
#include "stub.h"

namespace farlink {

namespace {

using Kind = Failure::Kind;

std::uint16_t wordAt(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Where the EXE's header places the load image, and the stubs whose segment
// words its relocation entries name (`relocated`, sorted, each once).
ExeLayout readLayout(std::span<const std::uint8_t> exe, std::size_t limit,
                     std::vector<std::size_t>& relocated) {
  ExeLayout layout;
  const std::size_t n = exe.size();
  if (n < sizeof(MzHeader)) return layout;
  if (!((exe[0] == 'M' && exe[1] == 'Z') || (exe[0] == 'Z' && exe[1] == 'M'))) return layout;
  MzHeader mz;
  std::memcpy(&mz, exe.data(), sizeof mz);
  layout.mz = true;
  layout.image_at = std::uint64_t{mz.e_cparhdr.value()} * 16;
  const std::uint64_t table = mz.e_lfarlc.value();
  const std::uint64_t whole = table >= n ? 0 : (n - table) / 4;
  layout.relocations = std::min<std::uint64_t>(mz.e_crlc.value(), whole);
  for (std::uint64_t k = 0; k < layout.relocations; ++k) {
    const std::uint8_t* e = exe.data() + table + 4 * k;
    const std::uint64_t word = layout.image_at + std::uint64_t{wordAt(e + 2)} * 16 + wordAt(e);
    if (word < TARGET_SEGMENT_AT) continue;
    const std::uint64_t stub = word - TARGET_SEGMENT_AT;
    if (stub < limit && exe[stub] == JMP_FAR) relocated.push_back(static_cast<std::size_t>(stub));
  }
  std::sort(relocated.begin(), relocated.end());
  relocated.erase(std::unique(relocated.begin(), relocated.end()), relocated.end());
  return layout;
}

// Whether a is better than b: more relocated segment words, then a smaller
// kind, then a smaller exe_offset.
bool better(const Candidate& a, const Candidate& b) {
  if (a.relocated != b.relocated) return a.relocated > b.relocated;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.exe_offset < b.exe_offset;
}

#ifdef __SSE2__
__m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

class Searcher {
 public:
  Searcher(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
           std::span<const std::uint16_t> offsets)
      : exe_(exe), first_(first_slot), table_(offsets), j_(offsets.size()) {
    // The KMP failure function: fail_[m] is the length of the longest proper
    // prefix of the table's first m + 1 offsets that is also their suffix.
    fail_.assign(j_, 0);
    for (std::size_t m = 1, k = 0; m < j_; ++m) {
      while (k > 0 && table_[m] != table_[k]) k = fail_[k - 1];
      if (table_[m] == table_[k]) ++k;
      fail_[m] = k;
    }
  }

  Search run() {
    const std::size_t n = exe_.size();
    limit_ = n >= SLOT_SIZE ? n - (SLOT_SIZE - 1) : 0;  // stubs lie below it
    std::vector<std::size_t> relocated;
    result_.layout = readLayout(exe_, limit_, relocated);
    for (std::size_t p : relocated) relocated_[p % SLOT_SIZE].push_back(p);
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      const auto& r = relocated_[k];
      for (std::size_t i = 0; i < r.size();) {
        std::size_t chain = 1;
        while (i + chain < r.size() && r[i + chain] == r[i] + SLOT_SIZE * chain) ++chain;
        chains_[k].push_back({r[i], chain});
        i += chain;
      }
    }
    // One pass over the file, 16 positions at a time where the processor
    // allows. It acts on three events only, which in most data few
    // positions hold (in data of nothing but 0xEA bytes, none): a run begins
    // (a 0xEA byte with none 5 before it), a run ends (the first byte 5 past
    // a run's last stub that holds no 0xEA), and a stub's offset word is the
    // table's first offset.
    std::size_t q = 0;
#ifdef __SSE2__
    for (; q < limit_ && q < 16; ++q) at(q);
    const __m128i ea = _mm_set1_epi8(static_cast<char>(JMP_FAR));
    const __m128i lo = _mm_set1_epi8(static_cast<char>(table_[0] & 0xff));
    const __m128i hi = _mm_set1_epi8(static_cast<char>(table_[0] >> 8));
    const std::uint8_t* b = exe_.data();
    for (; q + 16 <= limit_; q += 16) {
      const __m128i here = _mm_cmpeq_epi8(load16(b + q), ea);
      const __m128i before = _mm_cmpeq_epi8(load16(b + q - SLOT_SIZE), ea);
      const __m128i word = _mm_and_si128(_mm_cmpeq_epi8(load16(b + q + TARGET_OFFSET_AT), lo),
                                         _mm_cmpeq_epi8(load16(b + q + TARGET_OFFSET_AT + 1), hi));
      const auto bits = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
      const unsigned starts = bits(_mm_andnot_si128(before, here));
      const unsigned ends = bits(_mm_andnot_si128(here, before));
      const unsigned hits = bits(_mm_and_si128(here, word));
      unsigned any = starts | ends | hits;
      while (any != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(any));
        any &= any - 1;
        const unsigned bit = 1u << i;
        event(q + i, (starts & bit) != 0, (ends & bit) != 0, (hits & bit) != 0);
      }
    }
#endif
    for (; q < limit_; ++q) at(q);
    for (std::size_t k = 0; k < SLOT_SIZE; ++k) {
      if (run_[k].active) endRun(k, limit_);
    }
    return std::move(result_);
  }

 private:
  struct Run {
    bool active = false;
    std::size_t start = 0;
  };
  struct Chain {
    std::size_t start;
    std::size_t length;
  };
  struct Found {
    std::uint64_t exe_offset;
    std::uint64_t first_stub;
    int kind;
  };

  std::uint16_t offsetAt(std::size_t stub) const {
    return wordAt(exe_.data() + stub + TARGET_OFFSET_AT);
  }
  std::uint16_t segmentAt(std::size_t stub) const {
    return wordAt(exe_.data() + stub + TARGET_SEGMENT_AT);
  }
  bool isStub(std::size_t p) const {
    return p < limit_ && exe_[p] == JMP_FAR;
  }

  // The events at q, one position at a time.
  void at(std::size_t q) {
    const bool here = exe_[q] == JMP_FAR;
    const bool before = q >= SLOT_SIZE && exe_[q - SLOT_SIZE] == JMP_FAR;
    event(q, here && !before, before && !here, here && offsetAt(q) == table_[0]);
  }

  void event(std::size_t q, bool starts, bool ends, bool hit) {
    const std::size_t k = q % SLOT_SIZE;
    if (ends) endRun(k, q);
    if (starts) run_[k] = {true, q};
    if (hit && q >= kmp_done_[k]) match(k, q);
  }

  // The length of the chain of relocated stubs that begins at p, 0 when none
  // does.
  std::size_t chainAt(std::size_t p) const {
    const auto& c = chains_[p % SLOT_SIZE];
    const auto it = std::lower_bound(c.begin(), c.end(), p,
                                     [](const Chain& x, std::size_t at) { return x.start < at; });
    return it != c.end() && it->start == p ? it->length : 0;
  }

  // How many of the J stubs from `first_stub` on are relocated.
  std::uint64_t relocatedAmong(std::uint64_t first_stub) const {
    const auto& r = relocated_[first_stub % SLOT_SIZE];
    const auto from = std::lower_bound(r.begin(), r.end(), first_stub);
    const auto to = std::lower_bound(from, r.end(), first_stub + SLOT_SIZE * j_);
    return static_cast<std::uint64_t>(to - from);
  }

  void add(const Found& f, std::size_t s, std::size_t length) {
    ++result_.count;
    const Candidate c{f.exe_offset, f.first_stub, s, length, relocatedAmong(f.first_stub), f.kind};
    auto& best = result_.best;
    if (best.size() == MAX_SHOWN) {
      if (!better(c, best.back())) return;
      best.pop_back();
    }
    best.insert(std::upper_bound(best.begin(), best.end(), c, better), c);
  }

  // Kind 4 from the stub at q on, whose offset word is the table's first: KMP
  // over the offset words of q's run, started over where the segment
  // changes, until the table's start no longer matches. The stubs walked are
  // not looked at again.
  void match(std::size_t k, std::size_t q) {
    const std::size_t s = run_[k].start;
    const std::uint64_t before = SLOT_SIZE * first_;
    const std::uint16_t segment = segmentAt(q);
    std::size_t m = 0;
    std::size_t p = q;
    for (; isStub(p) && segmentAt(p) == segment; p += SLOT_SIZE) {
      const std::uint16_t offset = offsetAt(p);
      while (m > 0 && table_[m] != offset) m = fail_[m - 1];
      if (table_[m] != offset) break;
      if (++m < j_) continue;
      m = fail_[j_ - 1];
      const std::size_t a = p + SLOT_SIZE - SLOT_SIZE * j_;
      if (a < before) continue;
      const std::size_t x = a - before;
      // Counted with a smaller kind where the run or a relocated chain
      // begins at X or a: the J stubs in the run give the lengths needed.
      if (x == s || a == s || chainAt(x) >= first_ + j_ || chainAt(a) >= j_) continue;
      add({x, a, 4}, s, 0);  // the run's length is known at its end
    }
    kmp_done_[k] = p == q ? q + SLOT_SIZE : p;
  }

  // The run of residue k ends at `end`: its kinds 0 to 3, and its length for
  // every candidate in it.
  void endRun(std::size_t k, std::size_t end) {
    const std::size_t s = run_[k].start;
    run_[k].active = false;
    const std::size_t length = (end - s + SLOT_SIZE - 1) / SLOT_SIZE;
    for (Candidate& c : result_.best) {
      if (c.run_start == s) c.run_length = length;
    }
    if (length < j_) return;
    const std::uint64_t before = SLOT_SIZE * first_;
    std::vector<Found> found;
    if (length >= first_ + j_) found.push_back({s, s + before, 1});
    if (s >= before) found.push_back({s - before, s, 3});
    const auto& c = chains_[k];
    const auto from = std::lower_bound(c.begin(), c.end(), s,
                                       [](const Chain& x, std::size_t at) { return x.start < at; });
    for (auto it = from; it != c.end() && it->start < end; ++it) {
      if (it->length >= first_ + j_) found.push_back({it->start, it->start + before, 0});
      if (it->length >= j_ && it->start >= before) {
        found.push_back({it->start - before, it->start, 2});
      }
    }
    // One X once, with its smallest kind.
    std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
      return x.exe_offset != y.exe_offset ? x.exe_offset < y.exe_offset : x.kind < y.kind;
    });
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i == 0 || found[i].exe_offset != found[i - 1].exe_offset) add(found[i], s, length);
    }
  }

  std::span<const std::uint8_t> exe_;
  std::uint64_t first_;
  std::span<const std::uint16_t> table_;
  std::size_t j_;
  std::size_t limit_ = 0;
  std::vector<std::size_t> fail_;
  // Per residue mod 5: the relocated stubs and their chains in file order,
  // the run being passed, and how far KMP has walked.
  std::array<std::vector<std::size_t>, SLOT_SIZE> relocated_;
  std::array<std::vector<Chain>, SLOT_SIZE> chains_;
  std::array<Run, SLOT_SIZE> run_{};
  std::array<std::size_t, SLOT_SIZE> kmp_done_{};
  Search result_;
};

}  // namespace

Search searchStubs(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
                   std::span<const std::uint16_t> offsets) {
  return Searcher(exe, first_slot, offsets).run();
}

std::string describeTargets(std::span<const std::uint8_t> exe, std::uint64_t first_stub,
                            std::span<const std::uint16_t> offsets) {
  std::vector<std::uint32_t> targets;
  targets.reserve(offsets.size());
  bool table = true;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::uint8_t* stub = exe.data() + first_stub + SLOT_SIZE * k;
    const std::uint16_t offset = wordAt(stub + TARGET_OFFSET_AT);
    const std::uint16_t segment = wordAt(stub + TARGET_SEGMENT_AT);
    table = table && offset == offsets[k];
    targets.push_back(std::uint32_t{segment} << 16 | offset);
  }
  const std::uint32_t first = targets.front();
  const bool one_segment = std::all_of(targets.begin(), targets.end(),
                                       [&](std::uint32_t t) { return t >> 16 == first >> 16; });
  common::Line line;
  if (table && one_segment) {
    line.text("already patched for this table, segment 0x").hex(first >> 16);
  } else if (std::all_of(targets.begin(), targets.end(),
                         [&](std::uint32_t t) { return t == first; })) {
    line.text("all jump to ").hex(first >> 16).chr(':').hex(first & 0xffff);
  } else {
    std::sort(targets.begin(), targets.end());
    const auto k = std::unique(targets.begin(), targets.end()) - targets.begin();
    line.dec(static_cast<std::uint64_t>(k)).text(" different targets");
  }
  return std::string(line.view());
}

Outcome findStubs(std::ostream& out, const OvlHeader& header, const std::vector<JumpEntry>& entries,
                  const std::string& exe_path, bool stdin_taken) {
  if (entries.empty()) return Failure{Kind::find_empty_table};
  // Standard input read for the overlay is at its end.
  if (exe_path == "-" && stdin_taken) return Failure{Kind::exe_unreadable, exe_path};
  const auto input = common::readInput(exe_path, MAX_EXE_BYTES, common::Rest::refused);
  if (!input) return Failure{Kind::exe_unreadable, exe_path};
  if (input->more) return Failure{Kind::exe_too_large, exe_path};
  const std::span<const std::uint8_t> exe(input->bytes.get(), input->size);

  const std::uint64_t first = header.first_slot.value();
  const std::uint64_t last = first + entries.size() - 1;
  if (!common::Line()
           .text("Searching ")
           .text(exe_path)
           .text(" for the stubs of slots 0x")
           .hex(first)
           .text(" to 0x")
           .hex(last)
           .emit(out)) {
    return Failure{Kind::output_lost};
  }
  std::vector<std::uint16_t> offsets;
  offsets.reserve(entries.size());
  for (const JumpEntry& e : entries) offsets.push_back(e.offset);
  const Search found = searchStubs(exe, first, offsets);

  common::Line line;
  if (found.layout.mz) {
    line.text("Load image at file 0x")
        .hex(found.layout.image_at)
        .text(", ")
        .dec(found.layout.relocations)
        .text(" relocations");
  } else {
    line.text("No MZ header: offsets are file offsets, no relocations");
  }
  if (!line.emit(out)) return Failure{Kind::output_lost};
  if (found.best.empty()) return Failure{Kind::no_stub_table, exe_path, first, last};

  const std::uint64_t j = offsets.size();
  for (std::size_t i = 0; i < found.best.size(); ++i) {
    const Candidate& c = found.best[i];
    line.clear()
        .text("Candidate ")
        .dec(std::uint64_t{i + 1})
        .text(": exe_offset 0x")
        .hex(c.exe_offset);
    if (found.layout.mz && c.exe_offset >= found.layout.image_at) {
      line.text(" (image offset 0x").hex(c.exe_offset - found.layout.image_at).chr(')');
    }
    line.text(": stubs at file 0x")
        .hex(c.first_stub)
        .text(" to 0x")
        .hex(c.first_stub + SLOT_SIZE * j - 1)
        .text(", in a run of ")
        .dec(c.run_length)
        .text(" from file 0x")
        .hex(c.run_start)
        .text("; ")
        .dec(c.relocated)
        .text(" of ")
        .dec(j)
        .text(" segments relocated; ")
        .text(describeTargets(exe, c.first_stub, offsets));
    if (!line.emit(out)) return Failure{Kind::output_lost};
  }
  if (found.count > found.best.size()) {
    if (!line.clear()
             .dec(found.count - found.best.size())
             .text(" more candidates not shown")
             .emit(out)) {
      return Failure{Kind::output_lost};
    }
  }
  return ok();
}

}  // namespace farlink
