#include "idc.h"

#include <string>

#include "line.h"
#include "new_file.h"
#include "signals.h"
#include "stub.h"

namespace farlink {

namespace {

// Appends `value` in lower-case hex without leading zeros.
void appendHex(std::string& s, std::uint64_t value) {
  char digits[16];
  s.append(digits, common::putHex(digits, value));
}

// Lines are gathered and written in chunks of about this size.
constexpr std::size_t CHUNK = 64 * 1024;

// Appends the script's three lines for the stub at `address`.
void appendSlotScript(std::string& text, const JumpEntry& e, std::uint64_t address,
                      std::uint16_t segment) {
  text += "\t// slot 0x";
  appendHex(text, e.slot);
  text += "\n\tPatchWord(0x";
  appendHex(text, address + TARGET_OFFSET_AT);
  text += ",0x";
  appendHex(text, e.offset);
  text += ");\n\tPatchWord(0x";
  appendHex(text, address + TARGET_SEGMENT_AT);
  text += ",0x";
  appendHex(text, segment);
  text += ");\n";
}

// The script on standard output, each line flushed.
Outcome showScript(std::ostream& out, const StubPlan& plan, const std::vector<JumpEntry>& entries) {
  out << "Dry run: the script for " << IDC_FILE << ", starting offset 0x";
  common::writeHex(out, plan.start);
  out << ":";
  if (!common::endLine(out)) return Failure{Failure::Kind::output_lost};
  std::string text;
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    text.clear();
    appendSlotScript(text, e, address, plan.segment);
    address += SLOT_SIZE;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = text.find('\n', from);
      out.write(text.data() + from, static_cast<std::streamsize>(end - from));
      if (!common::endLine(out)) return Failure{Failure::Kind::output_lost};
      from = end + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome generateIdc(std::ostream& out, const StubPlan& plan, const std::vector<JumpEntry>& entries,
                    const ActionOptions& options) {
  if (options.dry_run) return showScript(out, plan, entries);
  out << "Outputing patch commands to " << IDC_FILE << ", starting offset 0x";
  common::writeHex(out, plan.start);
  if (!common::endLine(out)) return Failure{Failure::Kind::output_lost};

  // A signal waits until the script is in place or the temporary file gone.
  const common::SignalHold hold;
  common::NewFile script(IDC_FILE);
  std::string text;
  text.reserve(CHUNK + 128);
  std::uint64_t address = plan.start;
  for (const JumpEntry& e : entries) {
    if (!script.ok()) break;
    appendSlotScript(text, e, address, plan.segment);
    address += SLOT_SIZE;
    if (text.size() >= CHUNK) {
      script.append(text.data(), text.size());
      text.clear();
    }
  }
  script.append(text.data(), text.size());
  if (script.commit(false) != common::NewFile::Commit::done) {
    return Failure{Failure::Kind::idc_write, IDC_FILE};
  }
  return std::nullopt;
}

}  // namespace farlink
