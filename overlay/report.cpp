#include "report.h"

#include <cstdint>

#include "line.h"

namespace farlink {

bool printHeaderReport(std::ostream& out, const OvlHeader& h) {
  // The bracketed numbers are the fields' offsets within the header.
  const std::string_view text = descriptionText(h);
  out << "[0x" << std::hex << std::uint64_t{0} << "] description: '";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out << "'" << std::endl;
  // header_paragraphs carries no "0x" but prints in hex: the base set for the
  // offset before it on the same line is still in force. The line ends with
  // a blank.
  out << "[0x" << std::hex << std::uint64_t{0x18}
      << "] header_paragraphs = " << h.header_paragraphs.value() << " / 0x" << std::hex
      << std::int32_t{h.header_paragraphs.value()} * 16 << " bytes " << std::endl;
  out << "[0x" << std::hex << std::uint64_t{0x1a} << "] base_segment = 0x" << std::hex
      << h.base_segment.value() << std::endl;
  out << "[0x" << std::hex << std::uint64_t{0x1c} << "] first_slot = 0x" << std::hex
      << h.first_slot.value() << std::endl;
  out << "[0x" << std::hex << std::uint64_t{0x1e} << "] size1 = 0x" << std::hex << h.size1.value()
      << std::endl;
  out << "[0x" << std::hex << std::uint64_t{0x20} << "] size2 = 0x" << std::hex << h.size2.value()
      << std::endl;
  out << "\ttotal size = 0x" << std::hex
      << std::int32_t{h.size1.value()} + std::int32_t{h.size2.value()} << std::endl;
  out << "[0x" << std::hex << std::uint64_t{0x22} << "] jump_count = " << std::dec
      << h.jump_count.value();
  // A stream that failed drops every later write, so one check at the end
  // stands for all eight lines.
  return common::endLine(out);
}

bool printListing(std::ostream& out, const std::vector<JumpEntry>& entries) {
  out << "--- jump offsets:";
  if (!common::endLine(out)) return false;
  // The lines are built whole, but leave the stream as printing them number
  // by number in hex would: in hex once there is a line.
  if (!entries.empty()) out << std::hex;
  for (const JumpEntry& e : entries) {
    const bool written = common::Line()
                             .text("[0x")
                             .hex(e.position)
                             .text("]: slot 0x")
                             .hex(e.slot)
                             .text(", offset 0x")
                             .hex(e.offset)
                             .emit(out);
    if (!written) return false;
  }
  return true;
}

bool printSummary(std::ostream& out, const std::vector<JumpEntry>& entries) {
  if (entries.empty()) {
    // There is no first or last entry to name; the table ends where it
    // begins, right behind the overlay header.
    out << "Jump table is empty" << std::endl;
    out << "Jump offsets end at 0x" << std::hex << TABLE_POSITION;
    return common::endLine(out);
  }
  // "Lowest" and "highest" are the first and the last entry in file order,
  // not the smallest and largest offsets; for rising offsets they agree.
  out << "Lowest offset 0x" << std::hex << entries.front().offset << ", highest 0x"
      << entries.back().offset << std::endl;
  // The entries are in position order, so the last one ends the table.
  out << "Jump offsets end at 0x" << entries.back().position + 2;
  return common::endLine(out);
}

}  // namespace farlink
