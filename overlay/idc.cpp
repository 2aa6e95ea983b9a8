#include "idc.h"

#include <string>

#include "file_io.h"
#include "line.h"

namespace farlink {

namespace {

// Appends `value` in lower-case hex without leading zeros.
void appendHex(std::string& s, std::uint64_t value) {
  char digits[16];
  s.append(digits, putHex(digits, value));
}

// Lines are gathered and written in chunks of about this size.
constexpr std::size_t CHUNK = 64 * 1024;

}  // namespace

int generateIdc(std::ostream& out, const ActionOperand& op, const OvlHeader& header,
                const std::vector<Slot>& entries) {
  const auto plan = planStubs(out, op, header, "Invalid segment value for IDC patching: 0x");
  if (!plan) return 1;
  out << "Outputing patch commands to " << IDC_FILE << ", starting offset 0x" << std::hex
      << plan->start << std::endl;

  File script = File::open(IDC_FILE, File::Mode::create_truncate);
  bool ok = script.isOpen();
  std::string text;
  text.reserve(CHUNK + 128);
  std::uint64_t address = plan->start;
  for (const Slot& e : entries) {
    if (!ok) break;
    text += "\t// slot 0x";
    appendHex(text, e.slot);
    text += "\n\tPatchWord(0x";
    appendHex(text, address + 1);
    text += ",0x";
    appendHex(text, e.offset);
    text += ");\n\tPatchWord(0x";
    appendHex(text, address + 3);
    text += ",0x";
    appendHex(text, plan->segment);
    text += ");\n";
    address += SLOT_SIZE;
    if (text.size() >= CHUNK) {
      ok = script.write(text.data(), text.size());
      text.clear();
    }
  }
  ok = ok && script.write(text.data(), text.size());
  ok = script.close() && ok;
  if (!ok) {
    out << "Unable to write " << IDC_FILE << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace farlink
