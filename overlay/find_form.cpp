// The find form: the EXE read and searched (find.cpp), then its lines.
#include "find_form.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "find.h"
#include "json.h"
#include "line.h"
#include "stub.h"
#include "target_json.h"

namespace farlink {

namespace {

// What a candidate's stubs jump to now, as its line ends.
void describe(common::Line& line, const Targets& t) {
  // Each state reads just the fields Ranking::targetsAt fills for it: the segment, the segment and
  // offset, or the number of distinct targets. The other fields are zero there and would mislead
  // if printed.
  switch (t.state) {
    case Targets::State::this_table:
      line.text("already patched for this table, segment 0x").hex(t.segment);
      break;
    case Targets::State::one_target:
      line.text("all jump to ").hex(t.segment).chr(':').hex(t.offset);
      break;
    case Targets::State::different:
      line.dec(t.different).text(" different targets");
      break;
  }
}

// Whether the kind puts slot 0 where the stubs begin.
bool slot0Kind(CandidateKind kind) {
  // The two first_slot kinds instead put the overlay's own first slot at the start, which leaves
  // slot 0 at 5 * first_slot bytes before it. This test decides both the warning and whether near
  // misses are listed, so a new kind that starts at slot 0 must be added here.
  return kind == CandidateKind::slot0_relocated_chain || kind == CandidateKind::slot0_run;
}

// What a candidate assumes, after its state: where its kind puts slot 0 or
// the overlay's first slot.
void assumption(common::Line& line, CandidateKind kind, std::uint64_t first_slot) {
  // Every text opens with "; " because describe() has just ended the state without a separator.
  // Only the first_slot kinds print the slot number, since their exe_offset depends on it.
  switch (kind) {
    case CandidateKind::slot0_relocated_chain:
      line.text("; slot 0 where the relocated stubs begin");
      break;
    case CandidateKind::slot0_run:
      line.text("; slot 0 where the run begins");
      break;
    case CandidateKind::first_slot_relocated_chain:
      line.text("; slot 0x")
          .hex(first_slot)
          .text(", the overlay's first, where the relocated stubs begin");
      break;
    case CandidateKind::first_slot_run:
      line.text("; slot 0x").hex(first_slot).text(", the overlay's first, where the run begins");
      break;
    case CandidateKind::table_offsets:
      line.text("; the stubs already jump to the overlay's offsets");
      break;
  }
}

// Whether the near misses are shown: no candidate shown puts slot 0 where
// the stubs begin, none at all included.
bool nearMissesShown(const Search& found) {
  for (const Candidate& c : found.best) {
    if (slot0Kind(c.kind)) return false;
  }
  return true;
}

// The warning line's text into `line`, where there is one: candidates are
// shown and none of them puts slot 0 where the stubs begin.
bool warning(common::Line& line, const Search& found, std::uint64_t first_slot) {
  // `line` is left untouched when there is nothing to warn about, so callers must test the result
  // before using it. They also pass an empty line, as the text is appended.
  if (found.best.empty() || !nearMissesShown(found)) return false;
  line.text("Warning: no candidate puts slot 0 where the stubs begin");
  // The best candidate comes first, so front() is the one printed as candidate 1. With the slot 0
  // kinds ruled out above, anything but table_offsets here is a first_slot kind, whose position
  // holds only if the EXE's table starts at that slot.
  if (found.best.front().kind != CandidateKind::table_offsets) {
    line.text("; candidate 1 is right only if the EXE's table begins at slot 0x").hex(first_slot);
  }
  return true;
}

// The image offset of the file offset `at`, where the lines show one.
std::optional<std::uint64_t> imageOffset(const ExeLayout& layout, std::uint64_t at) {
  // An offset inside the header has no place in the load image, and the unsigned subtraction would
  // wrap. With image_at 0x200, file offset 0x250 gives 0x50 and 0x1F0 gives nothing.
  if (!layout.mz || at < layout.image_at) return std::nullopt;
  return at - layout.image_at;
}

// The key lists stand in the order in which begin(), searchJson() and stateJson() write the
// fields. Adding or moving a field means changing the list and the writing code together.
constexpr std::string_view FIND_KEYS[] = {"exe",  "mz",      "candidates",
                                          "more", "warning", "near_misses"};
constexpr std::string_view MZ_KEYS[] = {"image_at", "relocations"};
constexpr std::string_view CANDIDATE_KEYS[] = {
    "exe_offset", "image_offset", "stubs_from", "stubs_to", "run_from",
    "run_length", "relocated",    "stubs",      "kind",     "state"};
// stateJson() opens one of the next three lists for a candidate, so the single key present tells a
// reader of the document which state it is.
constexpr std::string_view ALREADY_PATCHED_KEYS[] = {"already_patched"};
constexpr std::string_view ALL_JUMP_TO_KEYS[] = {"all_jump_to"};
constexpr std::string_view DIFFERENT_KEYS[] = {"different_targets"};
constexpr std::string_view SEGMENT_KEYS[] = {"segment"};
constexpr std::string_view NEAR_MISS_KEYS[] = {
    "exe_offset", "image_offset", "run_length", "slots_from", "slots_to", "break_at", "break_byte"};

// The kind's name in the document.
std::string_view kindName(CandidateKind kind) {
  // The names are spelled out as part of the document's format, so renaming an enumerator does not
  // change what readers of the JSON see.
  switch (kind) {
    case CandidateKind::slot0_relocated_chain:
      return "slot0_relocated_chain";
    case CandidateKind::slot0_run:
      return "slot0_run";
    case CandidateKind::first_slot_relocated_chain:
      return "first_slot_relocated_chain";
    case CandidateKind::first_slot_run:
      return "first_slot_run";
    case CandidateKind::table_offsets:
      return "table_offsets";
  }
  // Reached only by a value that is none of the enumerators above.
  return {};
}

// `value`, or null.
template <typename T>
void optionalNumber(common::Json& json, const std::optional<T>& value) {
  // A missing value is still written, as null, so the key it belongs to stays in the object.
  if (value) {
    json.number(*value);
  } else {
    json.null();
  }
}

// What a candidate's stubs jump to now, as the document's "state".
void stateJson(common::Json& json, const Targets& t) {
  // Each case opens an outer object and leaves it open for the shared endObject() after the
  // switch. The nested segment object is closed within its own case.
  switch (t.state) {
    case Targets::State::this_table:
      json.beginObject(ALREADY_PATCHED_KEYS);
      json.field("already_patched");
      json.beginObject(SEGMENT_KEYS);
      json.field("segment").number(t.segment);
      json.endObject();
      break;
    case Targets::State::one_target:
      json.beginObject(ALL_JUMP_TO_KEYS);
      json.field("all_jump_to");
      putTarget(json, t.segment, t.offset);
      break;
    case Targets::State::different:
      json.beginObject(DIFFERENT_KEYS);
      json.field("different_targets").number(t.different);
      break;
  }
  json.endObject();
}

// The search's findings as the document's "mz", "candidates", "more",
// "warning" and "near_misses".
void searchJson(common::Json& json, const Search& found, std::uint64_t first_slot,
                std::uint64_t count) {
  // Without a DOS header "mz" is null, and each image_offset below is null as well, because
  // imageOffset() has no load image to count from.
  json.field("mz");
  if (found.layout.mz) {
    json.beginObject(MZ_KEYS);
    json.field("image_at").number(found.layout.image_at);
    json.field("relocations").number(found.layout.relocations);
    json.endObject();
  } else {
    json.null();
  }
  json.field("candidates");
  json.beginArray();
  for (const Candidate& c : found.best) {
    json.beginObject(CANDIDATE_KEYS);
    json.field("exe_offset").number(c.exe_offset);
    json.field("image_offset");
    optionalNumber(json, imageOffset(found.layout, c.exe_offset));
    json.field("stubs_from").number(c.first_stub);
    // This is the last byte of the last stub, not one past it: three stubs from 0x100 end at 0x100
    // + 15 - 1 = 0x10E.
    json.field("stubs_to").number(c.first_stub + SLOT_SIZE * count - 1);
    json.field("run_from").number(c.run_start);
    json.field("run_length").number(c.run_length);
    json.field("relocated").number(c.relocated);
    json.field("stubs").number(count);
    json.field("kind").plain(kindName(c.kind));
    json.field("state");
    stateJson(json, c.targets);
    json.endObject();
  }
  json.endArray();
  // `count` takes in the candidates shown as well as those dropped, so 12 found with 5 kept gives
  // 7.
  json.field("more").number(found.count - found.best.size());
  // The sentence is built by the same function as the text form's, so the two outputs cannot drift
  // apart.
  common::Line line;
  json.field("warning");
  if (warning(line, found, first_slot)) {
    json.plain(line.view());
  } else {
    json.null();
  }
  json.field("near_misses");
  json.beginArray();
  // When a candidate already puts slot 0 at the start of its stubs, the array is still written,
  // but empty.
  if (nearMissesShown(found)) {
    for (const NearMiss& m : found.near_misses) {
      json.beginObject(NEAR_MISS_KEYS);
      json.field("exe_offset").number(m.start);
      json.field("image_offset");
      optionalNumber(json, imageOffset(found.layout, m.start));
      json.field("run_length").number(m.length);
      json.field("slots_from").number(first_slot);
      // A near miss is read as starting at slot 0, so its last stub is slot length - 1. For
      // first_slot 4 and a run of 6 stubs from 0x400, it holds slots 4 to 5 and breaks at 0x400 +
      // 30 = 0x41E.
      json.field("slots_to").number(m.length - 1);
      json.field("break_at").number(m.start + SLOT_SIZE * m.length);
      json.field("break_byte");
      optionalNumber(json, m.break_byte);
      json.endObject();
    }
  }
  json.endArray();
  // Closes the "find" object that FindJson::begin() opened, which is why begin() has to come
  // before this.
  json.endObject();
}

// The near miss's line.
void nearMissLine(common::Line& line, const NearMiss& m, const ExeLayout& layout,
                  std::uint64_t first_slot) {
  // The text is appended, so the caller clears the line first; candidateLine() does that itself.
  line.text("Near miss: exe_offset 0x").hex(m.start);
  if (const auto image = imageOffset(layout, m.start)) {
    line.text(" (image offset 0x").hex(*image).chr(')');
  }
  const std::uint64_t at = m.start + SLOT_SIZE * m.length;
  line.text(": its run of ")
      .dec(m.length)
      .text(" stubs holds slots 0x")
      .hex(first_slot)
      .text(" to 0x")
      .hex(m.length - 1)
      .text(", then ");
  // The byte is recorded only if a whole stub would still have fitted at the break. Its absence
  // therefore means that fewer than five bytes were left, not that the byte was zero.
  if (m.break_byte) {
    line.text("the byte at file 0x").hex(at).text(" is 0x").hex(*m.break_byte).text(", not 0xEA");
  } else {
    line.text("the EXE's end leaves no room for a stub at file 0x").hex(at);
  }
}

// The candidate's line.
void candidateLine(common::Line& line, std::size_t i, const Candidate& c, const ExeLayout& layout,
                   std::uint64_t first_slot, std::uint64_t count) {
  // `i` counts from 0 and the printed number from 1, matching the "candidate 1" of the warning.
  line.clear().text("Candidate ").dec(i + 1).text(": exe_offset 0x").hex(c.exe_offset);
  if (const auto image = imageOffset(layout, c.exe_offset)) {
    line.text(" (image offset 0x").hex(*image).chr(')');
  }
  line.text(": stubs at file 0x")
      .hex(c.first_stub)
      .text(" to 0x")
      .hex(c.first_stub + SLOT_SIZE * count - 1)
      .text(", in a run of ")
      .dec(c.run_length)
      .text(" from file 0x")
      .hex(c.run_start)
      .text("; ")
      .dec(c.relocated)
      .text(" of ")
      .dec(count)
      .text(" segments relocated; ");
  describe(line, c.targets);
  assumption(line, c.kind, first_slot);
}

class FindText final : public common::TextPrinter<FindPrinter> {
 public:
  explicit FindText(common::Output& out) : TextPrinter(out) {}

  // Prints nothing yet: the EXE has not been opened, and if it cannot be read the failure should
  // be the only line. The "Searching" line waits for found().
  bool begin(std::string_view) override { return stands(); }

  bool found(std::string_view exe_path, const Search& found, std::uint64_t first,
             std::uint64_t last, std::uint64_t count) override {
    // A failed emit() ends the report at once, here and after each later line, and the false
    // result travels back to findStubs() as lost output.
    if (!emit(line_.clear()
                  .text("Searching ")
                  .shown(exe_path)
                  .text(" for the stubs of slots 0x")
                  .hex(first)
                  .text(" to 0x")
                  .hex(last))) {
      return false;
    }
    line_.clear();
    if (found.layout.mz) {
      line_.text("Load image at file 0x")
          .hex(found.layout.image_at)
          .text(", ")
          .dec(found.layout.relocations)
          .text(" relocations");
    } else {
      line_.text("No MZ header: offsets are file offsets, no relocations");
    }
    if (!emit(line_)) return false;
    // With no candidate, the near misses; the failure's line comes last.
    return (found.best.empty() || candidates(found, first, count)) && nearMisses(found, first);
  }

 private:
  // The candidates' lines, how many more there are, and the warning.
  bool candidates(const Search& found, std::uint64_t first, std::uint64_t count) {
    for (std::size_t i = 0; i < found.best.size(); ++i) {
      candidateLine(line_, i, found.best[i], found.layout, first, count);
      if (!emit(line_)) return false;
    }
    if (found.count > found.best.size() && !emit(line_.clear()
                                                     .dec(found.count - found.best.size())
                                                     .text(" more candidates not shown"))) {
      return false;
    }
    // No warning counts as success without printing. warning() has to run first, as it fills the
    // line that emit() then sends.
    return !warning(line_.clear(), found, first) || emit(line_);
  }

  // The near miss lines, where they are shown.
  bool nearMisses(const Search& found, std::uint64_t first) {
    // Having nothing to show is not an output failure, so this returns true.
    if (!nearMissesShown(found)) return true;
    for (const NearMiss& m : found.near_misses) {
      nearMissLine(line_.clear(), m, found.layout, first);
      if (!emit(line_)) return false;
    }
    return true;
  }

  // One line reused for every line.
  common::Line line_;
};

// The document is written in two steps: begin() opens "find" and writes the path, then found()
// adds the rest and closes it. Both write to the run's shared Json, so no other field may come
// between them.
class FindJson final : public common::JsonPrinter<FindPrinter> {
 public:
  FindJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}

  bool begin(std::string_view exe_path) override {
    json().field("find");
    json().beginObject(FIND_KEYS);
    json().field("exe").text(exe_path);
    return stands();
  }

  // The path was written by begin(), and the last slot is left out because it follows from the
  // first slot and the count.
  bool found(std::string_view, const Search& found, std::uint64_t first, std::uint64_t,
             std::uint64_t count) override {
    searchJson(json(), found, first, count);
    return stands();
  }
};

}  // namespace

std::unique_ptr<FindPrinter> textFindPrinter(common::Output& out) {
  return std::make_unique<FindText>(out);
}

std::unique_ptr<FindPrinter> jsonFindPrinter(common::Output& out, common::Json& json) {
  return std::make_unique<FindJson>(out, json);
}

Outcome findStubs(FindPrinter& printer, const OvlHeader& header,
                  const std::vector<JumpEntry>& entries, const std::string& exe_path,
                  bool stdin_taken) {
  // Told before any check, so the JSON document already names the EXE when one of the failures
  // below is returned.
  if (!printer.begin(exe_path)) return Failure::outputLost();
  // Must come before `last` is worked out: with no entries, the subtraction of 1 would name a slot
  // before the first, or wrap at slot 0. The search also needs a table that is not empty.
  if (entries.empty()) return Failure::findEmptyTable();
  // Standard input read for the overlay is at its end.
  if (exe_path == "-" && stdin_taken) return Failure::exeUnreadable(exe_path);
  common::File file = exe_path == "-" ? common::File::standardInput()
                                      : common::File::open(exe_path, common::File::Mode::read);
  if (!file.isOpen()) return Failure::exeUnreadable(exe_path);
  // A regular file says its size: one too large is refused unread.
  const auto size = file.regularSize();
  // Where no size is known, as with a pipe, the limit is left to searchStubs(), which reports
  // too_large after reading.
  if (size && *size > MAX_EXE_BYTES) return Failure::exeTooLarge(exe_path);

  // Only the offsets go to the search, in slot order: element k belongs to slot first + k, and the
  // stubs are compared with them by that index.
  std::vector<std::uint16_t> offsets;
  offsets.reserve(entries.size());
  for (const JumpEntry& e : entries) offsets.push_back(e.offset);
  const std::uint64_t first = header.first_slot.value();
  // Inclusive: three entries from slot 4 end at slot 6.
  const std::uint64_t last = first + entries.size() - 1;
  // The whole EXE is read before the first line: a read error or an EXE
  // found too large at its end is then the only line.
  Search found;
  switch (searchStubs(file, first, offsets, found)) {
    case SearchEnd::searched:
      break;
    case SearchEnd::unreadable:
      return Failure::exeUnreadable(exe_path);
    case SearchEnd::too_large:
      return Failure::exeTooLarge(exe_path);
  }
  // No stub table fails the run, after what the search found.
  if (!printer.found(exe_path, found, first, last, offsets.size())) return Failure::outputLost();
  if (found.best.empty()) return Failure::noStubTable(exe_path, first, last);
  return ok();
}

}  // namespace farlink
