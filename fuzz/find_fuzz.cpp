// The overlay and the EXE from the fuzzer, searched with farlink --find:
//
//   2 bytes   m, little-endian, the overlay's length
//   m bytes   the overlay file
//   the rest  the EXE
//
// farlink runs whole and must end with status 0 or 1. When it finds
// candidates, the first one's line is read back and every claim in it
// checked against the bytes: its stubs, its run, its relocated segment words,
// what its stubs jump to and what its kind says of them. For small inputs
// every candidate is also found by brute force, one exe_offset at a time,
// straight from the rules, and every near miss one run at a time; the count,
// the candidates shown and the near misses must agree, the EXE read a few
// bytes at a time, and the whole text from the search's first line on, the
// warning and the near misses included, must be the one the brute force's
// findings make, the JSON's "warning" and "near_misses" the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "farlink.h"
#include "find.h"
#include "find_brute.h"
#include "fuzz_file.h"
#include "json_check.h"
#include "output.h"
#include "overlay.h"

namespace {

using findbrute::Exe;
using findbrute::Layout;
using findbrute::relocated;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the stubs from a on jump to, as a candidate's line says it.
std::string stateOf(const Exe& e, std::uint64_t a, const std::vector<std::uint16_t>& t) {
  bool table = true, one_segment = true, alike = true;
  std::set<std::uint32_t> targets;
  for (std::uint64_t k = 0; k < t.size(); ++k) {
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
  return state;
}

std::string hex(std::uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

// The kind's name in the document, and what a candidate of it assumes, as
// its line ends.
const char* KIND_NAMES[] = {"slot0_relocated_chain", "slot0_run", "first_slot_relocated_chain",
                            "first_slot_run", "table_offsets"};
std::string assumption(int kind, std::uint64_t f) {
  switch (kind) {
    case 0:
      return "; slot 0 where the relocated stubs begin";
    case 1:
      return "; slot 0 where the run begins";
    case 2:
      return "; slot 0x" + hex(f) + ", the overlay's first, where the relocated stubs begin";
    case 3:
      return "; slot 0x" + hex(f) + ", the overlay's first, where the run begins";
    default:
      return "; the stubs already jump to the overlay's offsets";
  }
}

// What the search's lines say after its candidates: the warning (empty for
// none) and the near misses, shown only where no candidate shown is of a
// slot-0 kind.
struct Tail {
  std::string warning;
  std::vector<std::string> near_misses;
};

Tail tailOf(const farlink::Search& s, const Layout& l, std::uint64_t f,
            const std::vector<farlink::NearMiss>& misses) {
  Tail tail;
  for (const auto& c : s.best) {
    if (c.kind == farlink::CandidateKind::slot0_relocated_chain ||
        c.kind == farlink::CandidateKind::slot0_run) {
      return tail;
    }
  }
  if (!s.best.empty()) {
    tail.warning = "Warning: no candidate puts slot 0 where the stubs begin";
    if (s.best[0].kind != farlink::CandidateKind::table_offsets) {
      tail.warning += "; candidate 1 is right only if the EXE's table begins at slot 0x" + hex(f);
    }
  }
  for (const auto& m : misses) {
    std::string line = "Near miss: exe_offset 0x" + hex(m.start);
    if (l.mz && m.start >= l.image) line += " (image offset 0x" + hex(m.start - l.image) + ")";
    const std::uint64_t at = m.start + 5 * m.length;
    line += ": its run of " + std::to_string(m.length) + " stubs holds slots 0x" + hex(f) +
            " to 0x" + hex(m.length - 1) + ", then ";
    line += m.break_byte
                ? "the byte at file 0x" + hex(at) + " is 0x" + hex(*m.break_byte) + ", not 0xEA"
                : "the EXE's end leaves no room for a stub at file 0x" + hex(at);
    tail.near_misses.push_back(line);
  }
  return tail;
}

// The whole text from the search's first line on, from the brute force's
// findings.
std::string searchText(const std::string& path, const Exe& e, const Layout& l, std::uint64_t f,
                       const std::vector<std::uint16_t>& t, const farlink::Search& s,
                       const Tail& tail) {
  const std::uint64_t j = t.size();
  std::string text = "Searching " + path + " for the stubs of slots 0x" + hex(f) + " to 0x" +
                     hex(f + j - 1) + "\n";
  text += l.mz ? "Load image at file 0x" + hex(l.image) + ", " + std::to_string(l.count) +
                     " relocations\n"
               : std::string("No MZ header: offsets are file offsets, no relocations\n");
  for (std::size_t i = 0; i < s.best.size(); ++i) {
    const farlink::Candidate& c = s.best[i];
    text += "Candidate " + std::to_string(i + 1) + ": exe_offset 0x" + hex(c.exe_offset);
    if (l.mz && c.exe_offset >= l.image) {
      text += " (image offset 0x" + hex(c.exe_offset - l.image) + ")";
    }
    text += ": stubs at file 0x" + hex(c.first_stub) + " to 0x" + hex(c.first_stub + 5 * j - 1) +
            ", in a run of " + std::to_string(c.run_length) + " from file 0x" + hex(c.run_start) +
            "; " + std::to_string(c.relocated) + " of " + std::to_string(j) +
            " segments relocated; " + stateOf(e, c.first_stub, t) +
            assumption(static_cast<int>(c.kind), f) + "\n";
  }
  if (s.count > s.best.size()) {
    text += std::to_string(s.count - s.best.size()) + " more candidates not shown\n";
  }
  if (!tail.warning.empty()) text += tail.warning + "\n";
  for (const std::string& line : tail.near_misses) text += line + "\n";
  if (s.best.empty()) {
    text +=
        "No stub table for slots 0x" + hex(f) + " to 0x" + hex(f + j - 1) + " in " + path + "\n";
  }
  return text;
}

// The near miss's claims, checked against the bytes: its run, its length
// between the overlay's first slot and its last, and where and how it breaks.
void checkNearMiss(const Exe& e, std::uint64_t f, std::uint64_t j, const farlink::NearMiss& m) {
  check(e.stub(m.start) && !(m.start >= 5 && e.stub(m.start - 5)));
  for (std::uint64_t k = 0; k < m.length; ++k) check(e.stub(m.start + 5 * k));
  const std::uint64_t at = m.start + 5 * m.length;
  check(!e.stub(at) && m.length >= 2 && f <= m.length - 1 && m.length - 1 < f + j - 1);
  check(m.break_byte ? at + 5 <= e.n && *m.break_byte == e.b[at] : at + 5 > e.n);
}

std::int64_t integerOf(const fuzzjson::Value* v) {
  check(v != nullptr && v->integer().has_value());
  return *v->integer();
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
  if (searching == std::string::npos) return 0;
  // Searched: a run that fails after the search found no candidate.
  const fuzzjson::Value* find = document->find("find");
  check(find != nullptr && find->is(fuzzjson::Value::Kind::object));
  const fuzzjson::Value* candidates = find->find("candidates");
  check(candidates != nullptr && candidates->is(fuzzjson::Value::Kind::array) &&
        candidates->items.empty() == (status != 0));
  const fuzzjson::Value* warning = find->find("warning");
  const fuzzjson::Value* near_misses = find->find("near_misses");
  check(warning != nullptr && near_misses != nullptr &&
        near_misses->is(fuzzjson::Value::Kind::array));

  // The overlay as farlink read it: it got as far as the search.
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
  const Layout l = findbrute::layoutOf(e);

  // The search's warning and near miss lines, and the same in the document:
  // each near miss true of the bytes.
  std::string warning_line;
  std::vector<std::string> near_miss_lines;
  for (std::size_t from = searching + 1; from < text.size();) {
    const std::size_t end = text.find('\n', from);
    const std::string line = text.substr(from, end - from);
    if (line.rfind("Warning: ", 0) == 0) {
      check(warning_line.empty() && near_miss_lines.empty());
      warning_line = line;
    } else if (line.rfind("Near miss: ", 0) == 0) {
      near_miss_lines.push_back(line);
    } else {
      check(near_miss_lines.empty() || line.rfind("No stub table ", 0) == 0);
    }
    from = end + 1;
  }
  check(warning_line.empty()
            ? warning->is(fuzzjson::Value::Kind::null)
            : warning->is(fuzzjson::Value::Kind::string) && warning->text == warning_line);
  check(near_misses->items.size() == near_miss_lines.size() &&
        near_miss_lines.size() <= farlink::MAX_NEAR_MISSES);
  std::vector<farlink::NearMiss> listed;
  for (const fuzzjson::Value& item : near_misses->items) {
    const fuzzjson::Value* byte = item.find("break_byte");
    const fuzzjson::Value* image = item.find("image_offset");
    check(byte != nullptr && image != nullptr);
    farlink::NearMiss miss{static_cast<std::uint64_t>(integerOf(item.find("exe_offset"))),
                           static_cast<std::uint64_t>(integerOf(item.find("run_length"))),
                           {}};
    if (!byte->is(fuzzjson::Value::Kind::null)) {
      miss.break_byte = static_cast<std::uint8_t>(integerOf(byte));
      check(integerOf(byte) < 256);
    }
    check(integerOf(item.find("slots_from")) == static_cast<std::int64_t>(f));
    check(integerOf(item.find("slots_to")) == static_cast<std::int64_t>(miss.length - 1));
    check(integerOf(item.find("break_at")) ==
          static_cast<std::int64_t>(miss.start + 5 * miss.length));
    const bool imaged = l.mz && miss.start >= l.image;
    check(image->is(fuzzjson::Value::Kind::null) != imaged);
    if (imaged) check(integerOf(image) == static_cast<std::int64_t>(miss.start - l.image));
    checkNearMiss(e, f, j, miss);
    listed.push_back(miss);
  }
  for (std::size_t i = 1; i < listed.size(); ++i) {
    check(listed[i - 1].length > listed[i].length ||
          (listed[i - 1].length == listed[i].length && listed[i - 1].start < listed[i].start));
  }

  if (status == 0) {
    const fuzzjson::Value& best = candidates->items[0];
    // The first candidate's line, read back.
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    unsigned long long x = 0, image = 0, a = 0, last = 0, length = 0, run = 0, r = 0, jj = 0;
    int used = 0;
    const bool with_image = line.find("(image offset") != std::string::npos;
    if (with_image) {
      check(std::sscanf(line.c_str(),
                        "Candidate 1: exe_offset 0x%llx (image offset 0x%llx): stubs at file "
                        "0x%llx to 0x%llx, in a run of %llu from file 0x%llx; %llu of %llu "
                        "segments relocated; %n",
                        &x, &image, &a, &last, &length, &run, &r, &jj, &used) == 8);
      check(l.mz && x >= l.image && image == x - l.image);
    } else {
      check(std::sscanf(line.c_str(),
                        "Candidate 1: exe_offset 0x%llx: stubs at file 0x%llx to 0x%llx, in a run "
                        "of %llu from file 0x%llx; %llu of %llu segments relocated; %n",
                        &x, &a, &last, &length, &run, &r, &jj, &used) == 7);
      check(!l.mz || x < l.image);
    }
    check(used > 0);
    check(integerOf(best.find("exe_offset")) == static_cast<std::int64_t>(x));
    check(integerOf(best.find("stubs_from")) == static_cast<std::int64_t>(a));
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
    // Its kind, as the document names it, is true of the bytes, and the line
    // ends with what the stubs jump to and what that kind assumes.
    const fuzzjson::Value* kind_name = best.find("kind");
    check(kind_name != nullptr && kind_name->is(fuzzjson::Value::Kind::string));
    int kind = 0;
    while (kind < 5 && kind_name->text != KIND_NAMES[kind]) ++kind;
    check(kind < 5);
    const auto chain = [&](std::uint64_t p) {
      std::uint64_t n = 0;
      while (relocated(e, l, p + 5 * n)) ++n;
      return n;
    };
    switch (kind) {
      case 0:
        check(chain(x) >= f + j && !(x >= 5 && relocated(e, l, x - 5)));
        break;
      case 1:
        check(x == run && length >= f + j);
        break;
      case 2:
        check(chain(a) >= j && !(a >= 5 && relocated(e, l, a - 5)));
        break;
      case 3:
        check(a == run);
        break;
      default:
        check(stateOf(e, a, t).rfind("already patched for this table", 0) == 0);
        break;
    }
    check(line.substr(static_cast<std::size_t>(used)) == stateOf(e, a, t) + assumption(kind, f));
  }

  // Small inputs: the whole search against brute force.
  if (e.n * j <= 20000) {
    // Read a few bytes at a time, so that runs, walks and candidates cross
    // the ends of what is held.
    const std::size_t chunk = 1 + size % 61;
    const farlink::Search fast = farlink::searchStubs({e.b, e.n}, f, t, chunk);
    const farlink::Search slow = findbrute::bruteForce(e, l, f, t);
    const std::vector<farlink::NearMiss> misses = findbrute::nearMissesOf(e, f, j);
    check(findbrute::disagreement(fast, slow, misses, l).empty());
    check(text.substr(searching + 1) ==
          searchText(exe.path(), e, l, f, t, slow, tailOf(slow, l, f, misses)));
  }
  return 0;
}
