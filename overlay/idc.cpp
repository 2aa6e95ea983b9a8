#include "idc.h"

#include <cstring>
#include <string_view>

#include "file.h"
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

// The script's mode: what a plain creation of it would have been.
constexpr unsigned SCRIPT_MODE = 0666;

constexpr std::string_view IDC_KEYS[] = {"script",  "start", "segment",
                                         "dry_run", "slots", "written"};
constexpr std::string_view IDC_SLOT_KEYS[] = {"slot", "offset_address", "offset", "segment_address",
                                              "segment"};

// The document's "idc" up to its slots, which come next.
void idcJson(common::Json& json, const StubPlan& plan, bool dry_run) {
  json.field("idc");
  json.beginObject(IDC_KEYS);
  json.field("script").plain(IDC_FILE);
  json.field("start").hexNumber(plan.start);
  json.field("segment").number(plan.segment);
  json.field("dry_run").boolean(dry_run);
}

// One slot of the document's "idc": its two PatchWord lines.
void slotJson(common::Json& json, const JumpEntry& e, std::uint64_t address,
              std::uint16_t segment) {
  json.beginObject(IDC_SLOT_KEYS);
  json.field("slot").number(e.slot);
  json.field("offset_address").hexNumber(address + TARGET_OFFSET_AT);
  json.field("offset").number(e.offset);
  json.field("segment_address").hexNumber(address + TARGET_SEGMENT_AT);
  json.field("segment").number(segment);
  json.endObject();
}

// The script on standard output, each line flushed.
Outcome showScript(common::Output& out, const StubPlan& plan,
                   const std::vector<JumpEntry>& entries) {
  if (out.json()) {
    common::Json& json = out.document();
    idcJson(json, plan, true);
    json.field("slots").beginArray();
    std::uint64_t address = plan.start;
    for (const JumpEntry& e : entries) {
      slotJson(json, e, address, plan.segment);
      address += SLOT_SIZE;
    }
    json.endArray();
    json.field("written").boolean(false);
    json.endObject();
    return ok();
  }
  Line line;
  line.text("Dry run: the script for ")
      .text(IDC_FILE)
      .text(", starting offset 0x")
      .hex(plan.start)
      .chr(':');
  if (!out.emit(line)) return Failure::outputLost();
  const SegmentTail tail(plan.segment);
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    line.clear().fill(SLOT_SCRIPT_MOST,
                      [&](char* p) { return putSlotScript(p, e, address, tail); });
    address += SLOT_SIZE;
    // Each of the three lines written and flushed on its own.
    for (std::string_view rest = line.view(); !rest.empty();) {
      const std::size_t end = rest.find('\n') + 1;
      if (!out.emitText(rest.substr(0, end))) return Failure::outputLost();
      rest.remove_prefix(end);
    }
  }
  return ok();
}

}  // namespace

Outcome generateIdc(common::Output& out, const StubPlan& plan,
                    const std::vector<JumpEntry>& entries, const ActionOptions& options) {
  if (options.dry_run) {
    // The real run's checks: the rename can give the name to a new file (no
    // directory, mount point, immutable or append-only file, or another
    // user's file in a sticky directory has it), the directory takes a new
    // file with room for the whole script (made, dropped).
    if (!common::renameCanReplace(IDC_FILE)) return Failure::idcWrite(IDC_FILE);
    common::WholeFile trial(IDC_FILE);
    if (!trial.ok() || !trial.reserve(scriptSize(plan, entries))) {
      return Failure::idcWrite(IDC_FILE);
    }
    return showScript(out, plan, entries);
  }
  common::Line line;
  const bool json = out.json();
  if (json) {
    idcJson(out.document(), plan, false);
  } else {
    line.text("Outputing patch commands to ")
        .text(IDC_FILE)
        .text(", starting offset 0x")
        .hex(plan.start);
    if (!out.emit(line)) return Failure::outputLost();
  }

  // Signals are not held: one that ends the run leaves no part of the new
  // script behind, and the old one as it was.
  if (!common::renameCanReplace(IDC_FILE)) return Failure::idcWrite(IDC_FILE);
  common::WholeFile script(IDC_FILE);
  if (!script.ok()) return Failure::idcWrite(IDC_FILE);
  if (json) out.document().field("slots").beginArray();
  // The file's lines gather on one Line, written a chunk at a time. Once an
  // append has failed the script is not ok() and takes no more: the commit
  // then fails, after the document has every slot.
  line.clear();
  const SegmentTail tail(plan.segment);
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    if (!script.ok() && !json) break;
    line.fill(SLOT_SCRIPT_MOST, [&](char* p) { return putSlotScript(p, e, address, tail); });
    if (json) slotJson(out.document(), e, address, plan.segment);
    address += SLOT_SIZE;
    if (line.view().size() >= CHUNK) {
      if (script.ok()) {
        if (!out.beforeFileWrite()) return Failure::outputLost();
        (void)script.append(line.view().data(), line.view().size());
      }
      line.clear();
    }
  }
  if (json) out.document().endArray();
  if (!out.beforeFileWrite()) return Failure::outputLost();
  (void)script.append(line.view().data(), line.view().size());
  if (script.commit(false, common::FinalMode{SCRIPT_MODE & ~common::creationMask()}) !=
      common::WholeFile::Commit::done) {
    return Failure::idcWrite(IDC_FILE);
  }
  if (json) {
    out.document().field("written").boolean(true);
    out.document().endObject();
  }
  return ok();
}

}  // namespace farlink
