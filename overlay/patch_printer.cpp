// The patch's two printers (patch.h).
#include <string_view>

#include "json.h"
#include "line.h"
#include "patch.h"
#include "target_json.h"

namespace farlink {

namespace {

using common::Line;

// The longest "Patching slot" line: its four texts and four hex numbers.
constexpr std::size_t PATCH_LINE_MOST =
    Line::roomFor(4, "Patching slot 0x", " jump location of ", ":", " at exe offset 0x");

// Later events have no dry-run argument of their own, so begin() has to come first: backup() and
// slot() choose their wording by the flag it stores.
class PatchText final : public common::TextPrinter<PatchPrinter> {
 public:
  explicit PatchText(common::Output& out) : TextPrinter(out) {}

  bool begin(std::string_view name, const StubPlan& plan, bool dry_run) override {
    dry_run_ = dry_run;
    // The offset shown is where this overlay's own stubs start, not exe_offset, where slot 0's
    // stub lies.
    return emit(line_.clear()
                    .text(dry_run ? "Dry run on file " : "Patching file ")
                    .shown(name)
                    .text(" at offset 0x")
                    .hex(plan.start)
                    .text(", table len = 0x")
                    .hex(plan.table_length)
                    .text(" - end at 0x")
                    .hex(plan.end));
  }

  bool rolledBack(std::string_view name, bool journal_kept) override {
    // Where the journal was kept the failure's line tells it all.
    if (journal_kept) return stands();
    return emit(line_.clear().text("Rolled back an interrupted patch of ").shown(name));
  }

  // The backup's line, before the slot lines: what the run did, or in a dry
  // run what it would do.
  bool backup(Backup backup, std::string_view path) override {
    line_.clear();
    if (backup == Backup::write) {
      return emit(
          line_.text(dry_run_ ? "Backup would be written to " : "Backup written to ").shown(path));
    }
    return emit(line_.text("Backup ").shown(path).text(
        dry_run_ ? " already exists, would be kept as it is" : " already exists, kept as it is"));
  }

  bool slotsBegin() override { return stands(); }

  bool slot(const SlotPatch& s) override {
    // The text names the place of the jump target, one byte past the opcode: a stub at 0x200 is
    // shown at 0x201.
    const std::uint64_t at = s.stub_at + TARGET_OFFSET_AT;
    if (!dry_run_) {
      // One for each of up to 65535 stubs, each filled in place.
      line_.clear().fill(PATCH_LINE_MOST, [&](char* p) {
        // These four texts must stay the same as those PATCH_LINE_MOST is reckoned from, since
        // that is the room the line is given; a longer text here needs the same change there.
        p = Line::putHex(Line::putText(p, "Patching slot 0x"), s.slot, 0);
        p = Line::putHex(Line::putText(p, " jump location of "), s.segment, 0);
        p = Line::putHex(Line::putText(p, ":"), s.offset, 0);
        return Line::putHex(Line::putText(p, " at exe offset 0x"), at, 0);
      });
      return emit(line_);
    }
    line_.clear()
        .text("Slot 0x")
        .hex(s.slot)
        .text(" at exe offset 0x")
        .hex(at)
        .text(": jump location ");
    // An unchanged stub has the same target before and after, so one is enough. A changed one
    // shows both, such as 1234:5678 -> 1300:5678.
    if (!s.changed) {
      line_.hex(s.segment).chr(':').hex(s.offset).text(" unchanged");
    } else {
      line_.hex(s.before.target_segment.value())
          .chr(':')
          .hex(s.before.target_offset.value())
          .text(" -> ")
          .hex(s.segment)
          .chr(':')
          .hex(s.offset);
    }
    return emit(line_);
  }

  bool dryRunEnd(std::uint64_t changes, std::uint64_t count, std::string_view name) override {
    return emit(line_.clear()
                    .text("Dry run: ")
                    .dec(changes)
                    .text(" of ")
                    .dec(count)
                    .text(" stubs would change; ")
                    .shown(name)
                    .text(" not written"));
  }

  // In a real run the slot lines are the last the text has to say, so neither the end of the slots
  // nor the write adds a line.
  bool slotsEnd() override { return stands(); }
  bool written() override { return stands(); }

 private:
  bool dry_run_ = false;
  // One line reused for every line.
  Line line_;
};

// The order here binds the events below: asking for a key already passed ends the run, and a key
// passed over is written as null, as "backup" is when no backup event comes.
constexpr std::string_view PATCH_KEYS[] = {"exe",         "exe_offset", "start",   "length",
                                           "end",         "segment",    "dry_run", "backup",
                                           "rolled_back", "slots",      "written"};
constexpr std::string_view SLOT_KEYS[] = {"slot", "stub_at", "before", "after", "changed"};

// The "patch" object stays open across events: begin() opens it, and either dryRunEnd() or
// written() closes it.
class PatchJson final : public common::JsonPrinter<PatchPrinter> {
 public:
  PatchJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}

  bool begin(std::string_view name, const StubPlan& plan, bool dry_run) override {
    common::Json& j = json();
    dry_run_ = dry_run;
    j.field("patch");
    j.beginObject(PATCH_KEYS);
    j.field("exe").text(name);
    j.field("exe_offset").hexNumber(plan.exe_offset);
    j.field("start").hexNumber(plan.start);
    j.field("length").number(plan.table_length);
    j.field("end").hexNumber(plan.end);
    j.field("segment").number(plan.segment);
    j.field("dry_run").boolean(dry_run);
    // "rolled_back" comes after "backup", which is known later.
    j.setAhead("rolled_back", false);
    return stands();
  }

  // Replaces the false set in begin(). This has to come before slotsBegin(), which moves past
  // "rolled_back"; setting a passed key ends the run.
  bool rolledBack(std::string_view, bool) override {
    json().setAhead("rolled_back", true);
    return stands();
  }

  bool backup(Backup backup, std::string_view) override {
    const std::string_view written = backup == Backup::write ? "written" : "kept";
    // A dry run that would write a backup says "checked", as no file was made; an existing one is
    // "kept" in both kinds of run.
    json().field("backup").plain(dry_run_ && backup == Backup::write ? "checked" : written);
    return stands();
  }

  // Adds one element to the array slotsBegin() opened. Here stub_at is the stub's first byte, one
  // less than the offset in the text, and both targets are given even where they are equal.
  bool slot(const SlotPatch& s) override {
    common::Json& j = json();
    j.beginObject(SLOT_KEYS);
    j.field("slot").number(s.slot);
    j.field("stub_at").number(s.stub_at);
    target("before", s.before.target_segment.value(), s.before.target_offset.value());
    target("after", s.segment, s.offset);
    j.field("changed").boolean(s.changed);
    j.endObject();
    return stands();
  }

  bool slotsBegin() override {
    json().field("slots");
    json().beginArray();
    return stands();
  }

  // Does in one step what slotsEnd() and written() do in two for a real run, with false as the
  // last key. The counts are left out of the document.
  bool dryRunEnd(std::uint64_t, std::uint64_t, std::string_view) override {
    json().endArray();
    json().field("written").boolean(false);
    json().endObject();
    return stands();
  }

  // Closes the array alone; the object stays open so that "written" can follow once the table is
  // in the file.
  bool slotsEnd() override {
    json().endArray();
    return stands();
  }

  bool written() override {
    json().field("written").boolean(true);
    json().endObject();
    return stands();
  }

 private:
  // A far jump's target under `key`.
  void target(std::string_view key, std::uint16_t segment, std::uint16_t offset) {
    common::Json& j = json();
    j.field(key);
    putTarget(j, segment, offset);
  }

  // Set by begin() and read by backup().
  bool dry_run_ = false;
};

}  // namespace

std::unique_ptr<PatchPrinter> textPatchPrinter(common::Output& out) {
  return std::make_unique<PatchText>(out);
}

std::unique_ptr<PatchPrinter> jsonPatchPrinter(common::Output& out, common::Json& json) {
  return std::make_unique<PatchJson>(out, json);
}

}  // namespace farlink
