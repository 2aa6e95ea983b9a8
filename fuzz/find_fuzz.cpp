// The overlay and the EXE from the fuzzer, searched with farlink --find:
//
//   2 bytes   m, little-endian, the overlay's length
//   m bytes   the overlay file
//   the rest  the EXE
//
// farlink runs whole and must end with status 0 or 1. When it finds
// candidates, the first one's line is read back and every claim in it
// checked against the bytes: its stubs, its run, its relocated segment words
// and what its stubs jump to. For small inputs every candidate is also found
// by brute force, one exe_offset at a time, straight from the rules, and the
// count and the candidates shown must agree, the EXE read a few bytes at a
// time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "farlink.h"
#include "find.h"
#include "fuzz_file.h"
#include "json_check.h"
#include "output.h"
#include "overlay.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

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

Layout layoutOf(const Exe& e) {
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

bool relocated(const Exe& e, const Layout& l, std::uint64_t p) {
  return e.stub(p) && l.words.count(p + 3) != 0;
}

// The candidates by brute force: every X, every kind straight from its rule.
farlink::Search bruteForce(const Exe& e, const Layout& l, std::uint64_t f,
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

bool same(const farlink::Candidate& p, const farlink::Candidate& q) {
  return p.exe_offset == q.exe_offset && p.first_stub == q.first_stub &&
         p.run_start == q.run_start && p.run_length == q.run_length && p.relocated == q.relocated &&
         p.kind == q.kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t m = data[0] | std::size_t{data[1]} << 8;
  if (m > size - 2) return 0;
  const std::uint8_t* ovl_bytes = data + 2;
  const Exe e{ovl_bytes + m, size - 2 - m};
  MemFile ovl(ovl_bytes, m);
  MemFile exe(e.b, e.n);
  std::ostringstream out;
  common::Output output(out);
  const int status = farlink::run({"farlink", "--find", ovl.path(), exe.path()}, output);
  check(status == 0 || status == 1);
  const std::string text = out.str();
  // The header's description may hold any bytes, a line feed among them; the
  // EXE's path, which it cannot hold, marks where the search begins.
  const auto searching = text.find("\nSearching " + exe.path() + " for the stubs");
  const auto at =
      searching == std::string::npos ? searching : text.find("\nCandidate 1: ", searching);
  check((status == 0) == (at != std::string::npos));

  // The same search as a JSON document: one object, the same status, an
  // error exactly when the text run failed, and the same first candidate.
  std::ostringstream json_out;
  common::Output json_output(json_out);
  check(farlink::run({"farlink", "--find", "--json", ovl.path(), exe.path()}, json_output) ==
        status);
  const auto document = fuzzjson::parseDocument(json_out.str());
  check(document && document->is(fuzzjson::Value::Kind::object));
  const fuzzjson::Value* error = document->find("error");
  check(error != nullptr && error->is(fuzzjson::Value::Kind::null) == (status == 0));
  if (status != 0) return 0;
  const fuzzjson::Value* find = document->find("find");
  check(find != nullptr && find->is(fuzzjson::Value::Kind::object));
  const fuzzjson::Value* candidates = find->find("candidates");
  check(candidates != nullptr && candidates->is(fuzzjson::Value::Kind::array) &&
        !candidates->items.empty());
  const fuzzjson::Value& best = candidates->items[0];

  // The overlay as farlink read it: it got as far as a candidate.
  farlink::OverlayFile file{{std::make_unique<std::uint8_t[]>(m ? m : 1), m}};
  std::copy(ovl_bytes, ovl_bytes + m, file.input.bytes.get());
  farlink::OvlHeader header{};
  std::vector<farlink::JumpEntry> entries;
  check(farlink::readHeaders(file, header) && farlink::readJumpTable(file, header, entries));
  const std::uint64_t f = header.first_slot.value();
  std::vector<std::uint16_t> t;
  for (const auto& entry : entries) t.push_back(entry.offset);
  const std::uint64_t j = t.size();
  check(j > 0);
  const Layout l = layoutOf(e);

  // The first candidate's line, read back.
  const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  unsigned long long x = 0, image = 0, a = 0, last = 0, length = 0, run = 0, r = 0, jj = 0;
  int used = 0;
  const bool with_image = line.find("(image offset") != std::string::npos;
  if (with_image) {
    check(std::sscanf(line.c_str(),
                      "Candidate 1: exe_offset 0x%llx (image offset 0x%llx): stubs at file "
                      "0x%llx to 0x%llx, in a run of %llu from file 0x%llx; %llu of %llu segments "
                      "relocated; %n",
                      &x, &image, &a, &last, &length, &run, &r, &jj, &used) == 8);
    check(l.mz && x >= l.image && image == x - l.image);
  } else {
    check(std::sscanf(line.c_str(),
                      "Candidate 1: exe_offset 0x%llx: stubs at file 0x%llx to 0x%llx, in a run of "
                      "%llu from file 0x%llx; %llu of %llu segments relocated; %n",
                      &x, &a, &last, &length, &run, &r, &jj, &used) == 7);
    check(!l.mz || x < l.image);
  }
  check(used > 0);
  const fuzzjson::Value* best_offset = best.find("exe_offset");
  const fuzzjson::Value* best_from = best.find("stubs_from");
  check(best_offset != nullptr && best_offset->integer() == static_cast<std::int64_t>(x));
  check(best_from != nullptr && best_from->integer() == static_cast<std::int64_t>(a));
  // Its stubs: J of them from a = X + 5F, all stubs, in the run it names.
  check(a == x + 5 * f && last == a + 5 * j - 1 && jj == j);
  for (std::uint64_t k = 0; k < j; ++k) check(e.stub(a + 5 * k));
  check(run <= a && (a - run) % 5 == 0 && !(run >= 5 && e.stub(run - 5)));
  for (std::uint64_t k = 0; k < length; ++k) check(e.stub(run + 5 * k));
  check(!e.stub(run + 5 * length) && a + 5 * j <= run + 5 * length);
  // Its relocated segment words.
  std::uint64_t relocated_words = 0;
  for (std::uint64_t k = 0; k < j; ++k) relocated_words += relocated(e, l, a + 5 * k) ? 1 : 0;
  check(r == relocated_words);
  // What its stubs jump to.
  bool table = true, one_segment = true, alike = true;
  std::set<std::uint32_t> targets;
  for (std::uint64_t k = 0; k < j; ++k) {
    const std::uint64_t p = a + 5 * k;
    table = table && e.word(p + 1) == t[k];
    one_segment = one_segment && e.word(p + 3) == e.word(a + 3);
    alike = alike && e.word(p + 1) == e.word(a + 1) && e.word(p + 3) == e.word(a + 3);
    targets.insert(std::uint32_t{e.word(p + 3)} << 16 | e.word(p + 1));
  }
  char state[80];
  if (table && one_segment) {
    std::snprintf(state, sizeof state, "already patched for this table, segment 0x%x",
                  e.word(a + 3));
  } else if (alike) {
    std::snprintf(state, sizeof state, "all jump to %x:%x", e.word(a + 3), e.word(a + 1));
  } else {
    std::snprintf(state, sizeof state, "%zu different targets", targets.size());
  }
  check(line.substr(static_cast<std::size_t>(used)) == state);

  // Small inputs: the whole search against brute force.
  if (e.n * j <= 20000) {
    // Read a few bytes at a time, so that runs, walks and candidates cross
    // the ends of what is held.
    const std::size_t chunk = 1 + size % 61;
    const farlink::Search fast = farlink::searchStubs({e.b, e.n}, f, t, chunk);
    const farlink::Search slow = bruteForce(e, l, f, t);
    check(fast.count == slow.count && fast.best.size() == slow.best.size());
    for (std::size_t i = 0; i < fast.best.size(); ++i) check(same(fast.best[i], slow.best[i]));
    check(fast.layout.mz == l.mz && fast.layout.relocations == l.count);
  }
  return 0;
}
