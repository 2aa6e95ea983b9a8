#include "find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <variant>

#include "file.h"
#include "line.h"
#include "stub.h"

namespace farlink {

namespace {

using Kind = Failure::Kind;

std::uint16_t wordAt(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Where the EXE's header places the load image and its relocations. Entries
// that name a word past the end of the file are counted but mark nothing.
ExeLayout readLayout(std::span<const std::uint8_t> exe, std::vector<std::uint64_t>& relocated) {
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
    const std::uint64_t at = layout.image_at + std::uint64_t{wordAt(e + 2)} * 16 + wordAt(e);
    if (at >= n) continue;
    if (relocated.empty()) relocated.assign(n / 64 + 1, 0);
    relocated[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  return layout;
}

// Whether a is better than b: more relocated segment words, then a smaller
// kind, then a smaller exe_offset.
bool better(const Candidate& a, const Candidate& b) {
  if (a.relocated != b.relocated) return a.relocated > b.relocated;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.exe_offset < b.exe_offset;
}

// The search's state for the stubs of one residue mod 5: the run being
// walked, and what is known about its last stubs.
struct Residue {
  bool active = false;
  std::size_t start = 0;            // the run's first stub
  std::size_t last = 0;             // its last stub so far
  std::size_t length = 0;           // its stubs so far
  std::uint16_t segment = 0;        // the last stub's segment word
  std::size_t same_segment = 0;     // the stubs up to the last with that segment word
  std::size_t relocated_chain = 0;  // the relocated stubs up to the last
  std::size_t window = 0;           // the relocated stubs among the last J
  std::size_t matched = 0;          // the table's offsets matched so far (KMP state)
};

class Searcher {
 public:
  Searcher(std::span<const std::uint8_t> exe, std::uint64_t first_slot,
           std::span<const std::uint16_t> offsets)
      : exe_(exe), first_(first_slot), table_(offsets), j_(offsets.size()) {
    // The KMP failure function: fail_[m] is the longest proper prefix of the
    // table's first m + 1 offsets that is also their suffix.
    fail_.assign(j_, 0);
    for (std::size_t m = 1, k = 0; m < j_; ++m) {
      while (k > 0 && table_[m] != table_[k]) k = fail_[k - 1];
      if (table_[m] == table_[k]) ++k;
      fail_[m] = k;
    }
  }

  Search run() {
    result_.layout = readLayout(exe_, relocated_);
    const std::size_t n = exe_.size();
    const std::size_t limit = n >= SLOT_SIZE ? n - (SLOT_SIZE - 1) : 0;  // stubs lie below it
    const std::uint8_t* b = exe_.data();
    for (std::size_t q = 0; q < limit; ++q) {
      if (b[q] != JMP_FAR) {
        const void* next = std::memchr(b + q, JMP_FAR, limit - q);
        if (next == nullptr) break;
        q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - b);
      }
      step(q);
    }
    for (Residue& r : residues_) finish(r);
    return std::move(result_);
  }

 private:
  bool relocatedStub(std::size_t stub) const {
    const std::size_t at = stub + TARGET_SEGMENT_AT;
    return (relocated_[at / 64] >> (at % 64) & 1) != 0;
  }

  // The run of `r` is over: its candidates learn its length.
  void finish(Residue& r) {
    if (!r.active) return;
    for (Candidate& c : result_.best) {
      if (c.run_start == r.start) c.run_length = r.length;
    }
    r.active = false;
  }

  // The stub at q, the last one so far of its residue's run.
  void step(std::size_t q) {
    Residue& r = residues_[q % SLOT_SIZE];
    if (!r.active || r.last + SLOT_SIZE != q) {
      finish(r);
      r = Residue{};
      r.active = true;
      r.start = q;
    }
    r.last = q;
    ++r.length;
    const std::uint8_t* stub = exe_.data() + q;
    const std::uint16_t offset = wordAt(stub + TARGET_OFFSET_AT);
    const std::uint16_t segment = wordAt(stub + TARGET_SEGMENT_AT);
    if (r.length > 1 && segment == r.segment) {
      ++r.same_segment;
    } else {
      // A match lies within stubs of one segment: the table starts over.
      r.segment = segment;
      r.same_segment = 1;
      r.matched = 0;
    }
    if (!relocated_.empty()) {
      const bool rel = relocatedStub(q);
      r.relocated_chain = rel ? r.relocated_chain + 1 : 0;
      r.window += rel ? 1 : 0;
      if (r.length > j_ && relocatedStub(q - SLOT_SIZE * j_)) --r.window;
    }
    std::size_t m = r.matched;
    while (m > 0 && table_[m] != offset) m = fail_[m - 1];
    if (table_[m] == offset) ++m;
    const bool match = m == j_;
    if (match) m = fail_[j_ - 1];
    r.matched = m;
    if (r.length >= j_) consider(r, q, match);
  }

  // The candidate whose last stub is q, if it is one.
  void consider(const Residue& r, std::size_t q, bool match) {
    const std::uint64_t a = q - SLOT_SIZE * (j_ - 1);
    if (a < SLOT_SIZE * first_) return;
    // Each kind in terms of the stubs up to q: a chain or run that has
    // exactly F + J (or J) stubs up to q begins at X (or a).
    int kind;
    if (r.relocated_chain == first_ + j_) {
      kind = 0;
    } else if (r.length == first_ + j_) {
      kind = 1;
    } else if (r.relocated_chain == j_) {
      kind = 2;
    } else if (r.length == j_) {
      kind = 3;
    } else if (match && r.same_segment >= j_) {
      kind = 4;
    } else {
      return;
    }
    ++result_.count;
    const Candidate c{a - SLOT_SIZE * first_, a, r.start, r.length, r.window, kind};
    auto& best = result_.best;
    if (best.size() == MAX_SHOWN) {
      if (!better(c, best.back())) return;
      best.pop_back();
    }
    best.insert(std::upper_bound(best.begin(), best.end(), c, better), c);
  }

  std::span<const std::uint8_t> exe_;
  std::uint64_t first_;
  std::span<const std::uint16_t> table_;
  std::size_t j_;
  std::vector<std::size_t> fail_;
  std::vector<std::uint64_t> relocated_;  // one bit per file position; empty: none
  std::array<Residue, SLOT_SIZE> residues_{};
  Search result_;
};

// The EXE's bytes, read whole.
struct ExeBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

// Reads `path` whole, at most MAX_EXE_BYTES, into a buffer the size of what
// it holds (a regular file's size is known up front; a pipe's buffer grows).
std::variant<ExeBytes, Failure> readExe(const std::string& path, bool stdin_taken) {
  if (path == "-" && stdin_taken) return Failure{Kind::exe_unreadable, path};
  common::File file = path == "-" ? common::File::standardInput()
                                  : common::File::open(path, common::File::Mode::read);
  if (!file.isOpen()) return Failure{Kind::exe_unreadable, path};
  const auto known = file.size();
  if (known && *known > MAX_EXE_BYTES) return Failure{Kind::exe_too_large, path};
  // One byte more than a regular file holds tells that it grew.
  std::size_t capacity = known && *known > 0 ? static_cast<std::size_t>(*known) + 1 : 64 * 1024;
  ExeBytes exe{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0};
  for (;;) {
    exe.size += file.read(exe.bytes.get() + exe.size, capacity - exe.size);
    if (file.failed()) return Failure{Kind::exe_unreadable, path};
    if (exe.size > MAX_EXE_BYTES) return Failure{Kind::exe_too_large, path};
    if (exe.size < capacity) return exe;
    const std::size_t grown = std::min(capacity * 2, MAX_EXE_BYTES + 1);
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    std::memcpy(bigger.get(), exe.bytes.get(), exe.size);
    exe.bytes = std::move(bigger);
    capacity = grown;
  }
}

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
  auto read = readExe(exe_path, stdin_taken);
  if (auto* failure = std::get_if<Failure>(&read)) return *failure;
  const ExeBytes& bytes = std::get<ExeBytes>(read);
  const std::span<const std::uint8_t> exe(bytes.bytes.get(), bytes.size);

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
  return std::nullopt;
}

}  // namespace farlink
