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

}  // namespace

Outcome generateIdc(std::ostream& out, const ActionOperand& op, const OvlHeader& header,
                    const std::vector<JumpEntry>& entries) {
  const auto planned = planStubs(op, header);
  if (const auto* failure = std::get_if<Failure>(&planned)) return *failure;
  const StubPlan& plan = std::get<StubPlan>(planned);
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
    text += "\t// slot 0x";
    appendHex(text, e.slot);
    text += "\n\tPatchWord(0x";
    appendHex(text, address + TARGET_OFFSET_AT);
    text += ",0x";
    appendHex(text, e.offset);
    text += ");\n\tPatchWord(0x";
    appendHex(text, address + TARGET_SEGMENT_AT);
    text += ",0x";
    appendHex(text, plan.segment);
    text += ");\n";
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
