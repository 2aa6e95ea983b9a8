// The find form: the EXE read and searched (find.cpp), then its lines.
#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "find.h"
#include "json.h"
#include "line.h"
#include "stub.h"

namespace farlink {

namespace {

// What a candidate's stubs jump to now, as its line ends.
void describe(common::Line& line, const Targets& t) {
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

constexpr std::string_view FIND_KEYS[] = {"exe", "mz", "candidates", "more"};
constexpr std::string_view MZ_KEYS[] = {"image_at", "relocations"};
constexpr std::string_view CANDIDATE_KEYS[] = {
    "exe_offset", "image_offset", "stubs_from", "stubs_to", "run_from",
    "run_length", "relocated",    "stubs",      "kind",     "state"};
constexpr std::string_view ALREADY_PATCHED_KEYS[] = {"already_patched"};
constexpr std::string_view ALL_JUMP_TO_KEYS[] = {"all_jump_to"};
constexpr std::string_view DIFFERENT_KEYS[] = {"different_targets"};
constexpr std::string_view SEGMENT_KEYS[] = {"segment"};
constexpr std::string_view TARGET_KEYS[] = {"segment", "offset"};

// The kind's name in the document.
std::string_view kindName(CandidateKind kind) {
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
  return {};
}

// What a candidate's stubs jump to now, as the document's "state".
void stateJson(common::Json& json, const Targets& t) {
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
      json.beginObject(TARGET_KEYS);
      json.field("segment").number(t.segment);
      json.field("offset").number(t.offset);
      json.endObject();
      break;
    case Targets::State::different:
      json.beginObject(DIFFERENT_KEYS);
      json.field("different_targets").number(t.different);
      break;
  }
  json.endObject();
}

// The search's findings as the document's "mz", "candidates" and "more".
void searchJson(common::Json& json, const Search& found, std::uint64_t count) {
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
    if (found.layout.mz && c.exe_offset >= found.layout.image_at) {
      json.number(c.exe_offset - found.layout.image_at);
    } else {
      json.null();
    }
    json.field("stubs_from").number(c.first_stub);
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
  json.field("more").number(found.count - found.best.size());
  json.endObject();
}

}  // namespace

Outcome findStubs(common::Output& out, const OvlHeader& header,
                  const std::vector<JumpEntry>& entries, const std::string& exe_path,
                  bool stdin_taken) {
  if (out.json()) {
    out.document().field("find");
    out.document().beginObject(FIND_KEYS);
    out.document().field("exe").text(exe_path);
  }
  if (entries.empty()) return Failure::findEmptyTable();
  // Standard input read for the overlay is at its end.
  if (exe_path == "-" && stdin_taken) return Failure::exeUnreadable(exe_path);
  common::File file = exe_path == "-" ? common::File::standardInput()
                                      : common::File::open(exe_path, common::File::Mode::read);
  if (!file.isOpen()) return Failure::exeUnreadable(exe_path);
  // A regular file says its size: one too large is refused unread.
  const auto size = file.regularSize();
  if (size && *size > MAX_EXE_BYTES) return Failure::exeTooLarge(exe_path);

  std::vector<std::uint16_t> offsets;
  offsets.reserve(entries.size());
  for (const JumpEntry& e : entries) offsets.push_back(e.offset);
  const std::uint64_t first = header.first_slot.value();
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

  if (out.json()) {
    // No stub table fails the run, after what the search found.
    searchJson(out.document(), found, offsets.size());
    if (found.best.empty()) return Failure::noStubTable(exe_path, first, last);
    return ok();
  }
  common::Line line;
  if (!out.emit(line.text("Searching ")
                    .shown(exe_path)
                    .text(" for the stubs of slots 0x")
                    .hex(first)
                    .text(" to 0x")
                    .hex(last))) {
    return Failure::outputLost();
  }
  line.clear();
  if (found.layout.mz) {
    line.text("Load image at file 0x")
        .hex(found.layout.image_at)
        .text(", ")
        .dec(found.layout.relocations)
        .text(" relocations");
  } else {
    line.text("No MZ header: offsets are file offsets, no relocations");
  }
  if (!out.emit(line)) return Failure::outputLost();
  if (found.best.empty()) return Failure::noStubTable(exe_path, first, last);

  const std::uint64_t count = offsets.size();
  for (std::size_t i = 0; i < found.best.size(); ++i) {
    const Candidate& c = found.best[i];
    line.clear().text("Candidate ").dec(i + 1).text(": exe_offset 0x").hex(c.exe_offset);
    if (found.layout.mz && c.exe_offset >= found.layout.image_at) {
      line.text(" (image offset 0x").hex(c.exe_offset - found.layout.image_at).chr(')');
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
    if (!out.emit(line)) return Failure::outputLost();
  }
  if (found.count > found.best.size()) {
    if (!out.emit(
            line.clear().dec(found.count - found.best.size()).text(" more candidates not shown"))) {
      return Failure::outputLost();
    }
  }
  return ok();
}

}  // namespace farlink
