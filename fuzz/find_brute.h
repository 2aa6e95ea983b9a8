// farlink --find's search worked out by brute force, straight from the rules
// in find.h: every exe_offset tried, every kind checked on the bytes, every
// run's length counted. Slow (the EXE's size times the table's), so only for
// small EXEs; shared by the fuzz target (find_fuzz.cpp) and the test that
// runs the same comparison in ctest (tests/overlay/find_brute_test.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "find.h"

namespace findbrute {

struct Exe {
  const std::uint8_t* b;
  std::size_t n;
  bool stub(std::uint64_t p) const { return p + 5 <= n && b[p] == 0xea; }
  std::uint16_t word(std::uint64_t p) const {
    return static_cast<std::uint16_t>(b[p] | b[p + 1] << 8);
  }
};

// The DOS EXE header's view of the file, worked out here again.
struct Layout {
  bool mz = false;
  std::uint64_t image = 0;
  std::uint64_t count = 0;
  std::set<std::uint64_t> words;  // the file positions relocation entries name
};

inline Layout layoutOf(const Exe& e) {
  Layout l;
  if (e.n < 28 || !((e.b[0] == 'M' && e.b[1] == 'Z') || (e.b[0] == 'Z' && e.b[1] == 'M'))) {
    return l;
  }
  l.mz = true;
  l.image = std::uint64_t{e.word(8)} * 16;
  const std::uint64_t table = e.word(0x18);
  for (std::uint64_t k = 0; k < e.word(6) && table + 4 * k + 4 <= e.n; ++k) {
    ++l.count;
    l.words.insert(l.image + std::uint64_t{e.word(table + 4 * k + 2)} * 16 + e.word(table + 4 * k));
  }
  return l;
}

inline bool relocated(const Exe& e, const Layout& l, std::uint64_t p) {
  return e.stub(p) && l.words.count(p + 3) != 0;
}

// The candidates by brute force: every X, every kind straight from its rule.
inline farlink::Search bruteForce(const Exe& e, const Layout& l, std::uint64_t f,
                                  const std::vector<std::uint16_t>& t) {
  farlink::Search s;
  const std::uint64_t j = t.size();
  std::vector<farlink::Candidate> all;
  for (std::uint64_t x = 0; x < e.n; ++x) {
    const std::uint64_t a = x + 5 * f;
    bool in_run = true;
    for (std::uint64_t k = 0; k < j && in_run; ++k) in_run = e.stub(a + 5 * k);
    if (!in_run) continue;
    std::uint64_t run = a;
    while (run >= 5 && e.stub(run - 5)) run -= 5;
    std::uint64_t length = 0;
    while (e.stub(run + 5 * length)) ++length;
    // The relocated chain that begins at p, and its length.
    const auto chainFrom = [&](std::uint64_t p) -> std::uint64_t {
      if (!relocated(e, l, p) || (p >= 5 && relocated(e, l, p - 5))) return 0;
      std::uint64_t m = 0;
      while (relocated(e, l, p + 5 * m)) ++m;
      return m;
    };
    bool table = true, one_segment = true;
    for (std::uint64_t k = 0; k < j; ++k) {
      table = table && e.word(a + 5 * k + 1) == t[k];
      one_segment = one_segment && e.word(a + 5 * k + 3) == e.word(a + 3);
    }
    int kind = -1;
    if (e.stub(x) && chainFrom(x) >= f + j) {
      kind = 0;
    } else if (x == run && length >= f + j) {
      kind = 1;
    } else if (chainFrom(a) >= j) {
      kind = 2;
    } else if (a == run) {
      kind = 3;
    } else if (table && one_segment) {
      kind = 4;
    }
    if (kind < 0) continue;
    std::uint64_t r = 0;
    for (std::uint64_t k = 0; k < j; ++k) r += relocated(e, l, a + 5 * k) ? 1 : 0;
    all.push_back({x, a, run, length, r, static_cast<farlink::CandidateKind>(kind), {}});
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& p, const auto& q) {
    if (p.relocated != q.relocated) return p.relocated > q.relocated;
    if (p.kind != q.kind) return p.kind < q.kind;
    return p.exe_offset < q.exe_offset;
  });
  s.count = all.size();
  for (std::size_t i = 0; i < all.size() && i < farlink::MAX_SHOWN; ++i) s.best.push_back(all[i]);
  return s;
}

// The near misses by brute force: every run, its length straight from the
// bytes.
inline std::vector<farlink::NearMiss> nearMissesOf(const Exe& e, std::uint64_t f, std::uint64_t j) {
  std::vector<farlink::NearMiss> all;
  for (std::uint64_t s = 0; s < e.n; ++s) {
    if (!e.stub(s) || (s >= 5 && e.stub(s - 5))) continue;
    std::uint64_t length = 0;
    while (e.stub(s + 5 * length)) ++length;
    if (length < 2 || length - 1 < f || length - 1 >= f + j - 1) continue;
    const std::uint64_t at = s + 5 * length;
    all.push_back({s, length, at + 5 <= e.n ? std::optional<std::uint8_t>(e.b[at]) : std::nullopt});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& p, const auto& q) { return p.length > q.length; });
  if (all.size() > farlink::MAX_NEAR_MISSES) all.resize(farlink::MAX_NEAR_MISSES);
  return all;
}

inline bool same(const farlink::Candidate& p, const farlink::Candidate& q) {
  return p.exe_offset == q.exe_offset && p.first_stub == q.first_stub &&
         p.run_start == q.run_start && p.run_length == q.run_length && p.relocated == q.relocated &&
         p.kind == q.kind;
}

// Where the search (`fast`) and the brute force (`slow`, `misses`, `l`)
// disagree, the first difference named; empty where they agree on the
// count, every candidate shown, the layout and every near miss.
inline std::string disagreement(const farlink::Search& fast, const farlink::Search& slow,
                                const std::vector<farlink::NearMiss>& misses, const Layout& l) {
  if (fast.count != slow.count) {
    return "count " + std::to_string(fast.count) + ", not " + std::to_string(slow.count);
  }
  if (fast.best.size() != slow.best.size()) return "the number of candidates shown";
  for (std::size_t i = 0; i < fast.best.size(); ++i) {
    if (!same(fast.best[i], slow.best[i])) return "candidate " + std::to_string(i + 1);
  }
  if (fast.layout.mz != l.mz || fast.layout.relocations != l.count) return "the layout";
  if (fast.near_misses.size() != misses.size()) return "the number of near misses";
  for (std::size_t i = 0; i < misses.size(); ++i) {
    if (fast.near_misses[i].start != misses[i].start ||
        fast.near_misses[i].length != misses[i].length ||
        fast.near_misses[i].break_byte != misses[i].break_byte) {
      return "near miss " + std::to_string(i + 1);
    }
  }
  return "";
}

}  // namespace findbrute
