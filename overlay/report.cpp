#include "report.h"

#include <cstdint>

#include "line.h"

namespace farlink {

void printHeaderReport(std::ostream& out, const OvlHeader& h) {
  // The bracketed numbers are the fields' offsets within the header.
  const std::string_view text = descriptionText(h);
  out << "[0x" << std::hex << std::uint64_t{0} << "] description: '";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out << "'" << std::endl;
  // header_paragraphs carries no "0x" but prints in hex: the base set for the
  // offset before it is still in force.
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
      << h.jump_count.value() << std::endl;
}

std::uint64_t slotInfo(std::ostream& out, const std::vector<Slot>& entries) {
  out << "--- jump offsets:" << std::endl;
  // Each line sets the base to hex before its numbers, so the stream is left
  // in hex once there is a line; the lines themselves are built whole.
  if (!entries.empty()) out << std::hex;
  std::uint64_t highest = 0;
  for (const Slot& e : entries) {
    Line()
        .text("[0x")
        .hex(e.position)
        .text("]: slot 0x")
        .hex(e.slot)
        .text(", offset 0x")
        .hex(e.offset)
        .emit(out);
    if (e.position > highest) highest = e.position;
  }
  return highest;
}

void printSummary(std::ostream& out, const std::vector<Slot>& entries, std::uint64_t highest) {
  if (entries.empty()) {
    // There is no first or last entry to name; the table ends where it
    // begins, right behind the overlay header.
    out << "Jump table is empty" << std::endl;
    out << "Jump offsets end at 0x" << std::hex << TABLE_POSITION << std::endl;
    return;
  }
  out << "Lowest offset 0x" << std::hex << entries.front().offset << ", highest 0x" << std::hex
      << entries.back().offset << std::endl;
  out << "Jump offsets end at 0x" << std::hex << highest + 2 << std::endl;
}

}  // namespace farlink
