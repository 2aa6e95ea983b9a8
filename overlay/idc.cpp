#include "idc.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "file.h"
#include "journal.h"
#include "json.h"
#include "line.h"
#include "signals.h"
#include "stub.h"
#include "whole_file.h"

namespace farlink {

namespace {

// Lines are gathered and written in chunks of about this size: the largest
// script, 4.6 MB, in 18 writes.
constexpr std::size_t CHUNK = 256 * 1024;

using common::Line;

// The end of a slot's last line, ",0x<segment>);" and its line feed: the
// same for every slot, so put together once.
class SegmentTail {
 public:
  explicit SegmentTail(std::uint16_t segment)
      : size_(static_cast<std::size_t>(
            Line::putText(Line::putHex(Line::putText(text_, ",0x"), segment, 0), ");\n") - text_)) {
  }
  // Copies the tail to `p`, which has room for MOST characters, and returns
  // the end of it: one copy of a fixed size.
  char* put(char* p) const {
    std::memcpy(p, text_, MOST);
    return p + size_;
  }
  static constexpr std::size_t MOST = Line::roomFor(1, ",0x", ");\n");

 private:
  char text_[MOST] = {};
  std::size_t size_;
};

// The most a slot's three lines take: the texts and numbers putSlotScript()
// puts, then the tail.
constexpr std::size_t SLOT_SCRIPT_MOST =
    Line::roomFor(4, "\t// slot 0x", "\n\tPatchWord(0x", ",0x", ");\n\tPatchWord(0x") +
    SegmentTail::MOST;

// Writes the script's three lines for the stub at `address`, each ended with
// its line feed, at `p`, which has room for SLOT_SCRIPT_MOST characters, and
// returns their end. There are three lines for each of up to 65535 slots:
// they are put in place with fixed-size copies and one check of room.
char* putSlotScript(char* p, const JumpEntry& e, std::uint64_t address, const SegmentTail& tail) {
  p = Line::putHex(Line::putText(p, "\t// slot 0x"), e.slot, 0);
  p = Line::putHex(Line::putText(p, "\n\tPatchWord(0x"), address + TARGET_OFFSET_AT, 0);
  p = Line::putHex(Line::putText(p, ",0x"), e.offset, 0);
  p = Line::putHex(Line::putText(p, ");\n\tPatchWord(0x"), address + TARGET_SEGMENT_AT, 0);
  return tail.put(p);
}

// The size of the script for `entries`: what the real run writes, measured
// by putting each slot's lines in place the way it does.
std::uint64_t scriptSize(const StubPlan& plan, const std::vector<JumpEntry>& entries) {
  const SegmentTail tail(plan.segment);
  char slot[SLOT_SCRIPT_MOST];
  std::uint64_t size = 0;
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    size += static_cast<std::uint64_t>(putSlotScript(slot, e, address, tail) - slot);
    address += SLOT_SIZE;
  }
  return size;
}

class IdcText final : public common::TextPrinter<IdcPrinter> {
 public:
  explicit IdcText(common::Output& out) : TextPrinter(out) {}

  bool begin(const StubPlan& plan, bool dry_run) override {
    dry_run_ = dry_run;
    tail_.emplace(plan.segment);
    line_.clear().text(dry_run ? "Dry run: the script for " : "Outputing patch commands to ");
    line_.text(IDC_FILE).text(", starting offset 0x").hex(plan.start);
    if (dry_run) line_.chr(':');
    return emit(line_);
  }

  bool slotsBegin() override { return stands(); }

  // The dry run's script on standard output.
  bool slot(const JumpEntry& e, std::uint64_t address) override {
    if (!dry_run_) return stands();
    line_.clear().fill(SLOT_SCRIPT_MOST,
                       [&](char* p) { return putSlotScript(p, e, address, *tail_); });
    // Each of the three lines written and flushed on its own.
    for (std::string_view rest = line_.view(); !rest.empty();) {
      const std::size_t end = rest.find('\n') + 1;
      if (!output().emitText(rest.substr(0, end))) return false;
      rest.remove_prefix(end);
    }
    return true;
  }

  bool slotsEnd() override { return stands(); }
  bool end(bool) override { return stands(); }

 private:
  bool dry_run_ = false;
  std::optional<SegmentTail> tail_;
  // One line reused for every line.
  Line line_;
};

constexpr std::string_view IDC_KEYS[] = {"script",  "start", "segment",
                                         "dry_run", "slots", "written"};
constexpr std::string_view IDC_SLOT_KEYS[] = {"slot", "offset_address", "offset", "segment_address",
                                              "segment"};

class IdcJson final : public common::JsonPrinter<IdcPrinter> {
 public:
  IdcJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}

  bool begin(const StubPlan& plan, bool dry_run) override {
    common::Json& j = json();
    segment_ = plan.segment;
    j.field("idc");
    j.beginObject(IDC_KEYS);
    j.field("script").plain(IDC_FILE);
    j.field("start").hexNumber(plan.start);
    j.field("segment").number(plan.segment);
    j.field("dry_run").boolean(dry_run);
    return stands();
  }

  bool slotsBegin() override {
    json().field("slots").beginArray();
    return stands();
  }

  // One slot: its two PatchWord lines.
  bool slot(const JumpEntry& e, std::uint64_t address) override {
    common::Json& j = json();
    j.beginObject(IDC_SLOT_KEYS);
    j.field("slot").number(e.slot);
    j.field("offset_address").hexNumber(address + TARGET_OFFSET_AT);
    j.field("offset").number(e.offset);
    j.field("segment_address").hexNumber(address + TARGET_SEGMENT_AT);
    j.field("segment").number(segment_);
    j.endObject();
    return stands();
  }

  bool slotsEnd() override {
    json().endArray();
    return stands();
  }

  bool end(bool written) override {
    json().field("written").boolean(written);
    json().endObject();
    return stands();
  }

 private:
  std::uint16_t segment_ = 0;
};

// Tells `printer` every slot, between the slots' begin and end.
Outcome showScript(IdcPrinter& printer, const StubPlan& plan,
                   const std::vector<JumpEntry>& entries) {
  if (!printer.begin(plan, true) || !printer.slotsBegin()) return Failure::outputLost();
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    if (!printer.slot(e, address)) return Failure::outputLost();
    address += SLOT_SIZE;
  }
  return printed(printer.slotsEnd() && printer.end(false));
}

// Writes the script's lines for `entries` to `script`, a chunk at a time,
// telling `printer` each slot as it goes.
Outcome writeScript(IdcPrinter& printer, common::WholeFile& script, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries) {
  if (!printer.slotsBegin()) return Failure::outputLost();
  // The file's lines gather on one Line, written a chunk at a time. Once an
  // append has failed the script is not ok() and takes no more: the commit
  // then fails, after every slot is told.
  Line line;
  const SegmentTail tail(plan.segment);
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    line.fill(SLOT_SCRIPT_MOST, [&](char* p) { return putSlotScript(p, e, address, tail); });
    if (!printer.slot(e, address)) return Failure::outputLost();
    address += SLOT_SIZE;
    if (line.view().size() >= CHUNK) {
      if (script.ok()) {
        if (!printer.beforeFileWrite()) return Failure::outputLost();
        (void)script.append(line.view().data(), line.view().size());
      }
      line.clear();
    }
  }
  if (!printer.slotsEnd() || !printer.beforeFileWrite()) return Failure::outputLost();
  (void)script.append(line.view().data(), line.view().size());
  return ok();
}

}  // namespace

std::unique_ptr<IdcPrinter> textIdcPrinter(common::Output& out) {
  return std::make_unique<IdcText>(out);
}

std::unique_ptr<IdcPrinter> jsonIdcPrinter(common::Output& out, common::Json& json) {
  return std::make_unique<IdcJson>(out, json);
}

Outcome generateIdc(IdcPrinter& printer, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const ActionOptions& options) {
  if (options.dry_run) {
    // The real run's checks: the rename can give the name to a new file (no
    // directory, mount point, immutable or append-only file, or another
    // user's file in a sticky directory has it), the directory takes a new
    // file with room for the whole script (made, dropped).
    if (!common::renameCanReplace(IDC_FILE)) return Failure::idcWrite(IDC_FILE);
    common::WholeFile trial(IDC_FILE, OWN_NAME_PREFIX);
    if (!trial.ok() || !trial.reserve(scriptSize(plan, entries))) {
      return Failure::idcWrite(IDC_FILE);
    }
    return showScript(printer, plan, entries);
  }
  if (!printer.begin(plan, false)) return Failure::outputLost();
  // Signals are not held: one that ends the run leaves no part of the new
  // script behind, and the old one as it was.
  if (!common::renameCanReplace(IDC_FILE)) return Failure::idcWrite(IDC_FILE);
  common::WholeFile script(IDC_FILE, OWN_NAME_PREFIX);
  if (!script.ok()) return Failure::idcWrite(IDC_FILE);
  if (auto written = writeScript(printer, script, plan, entries); !written.ok()) return written;
  if (script.commit(false, common::FinalPermissions::asNewFile()) !=
      common::WholeFile::Commit::done) {
    return Failure::idcWrite(IDC_FILE);
  }
  return printed(printer.end(true));
}

}  // namespace farlink
