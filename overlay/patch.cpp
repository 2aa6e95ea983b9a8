#include "patch.h"

#include <sys/stat.h>

#include <vector>

#include "file_io.h"
#include "line.h"

namespace farlink {

namespace {

constexpr std::uint8_t JMP_FAR = 0xEA;

}  // namespace

std::int64_t fileSize(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int patchExe(std::ostream& out, const ActionOperand& op, const OvlHeader& header,
             const std::vector<Slot>& entries) {
  const auto plan = planStubs(out, op, header, "Patch segment value out of uint16 range: 0x");
  if (!plan) return 1;
  const std::string& name = op.exe_to_patch;
  out << "Patching file " << name << " at offset 0x" << std::hex << plan->start
      << ", table len = 0x" << std::hex << plan->table_length << " - end at 0x" << std::hex
      << plan->end << std::endl;

  const std::int64_t size = fileSize(name);
  if (size < 0) {
    out << "Unable to open file for patching: " << name << std::endl;
    return 1;
  }
  if (static_cast<std::uint64_t>(size) < plan->end) {
    out << "File size " << std::hex << size << " too small for patching up to 0x" << std::hex
        << plan->end << std::endl;
    return 1;
  }
  File exe = File::open(name, File::Mode::read_write);
  if (!exe.isOpen()) {
    out << "Error opening file for patching: " << name << std::endl;
    return 1;
  }

  // The whole stub table in one read, checked whole before anything is
  // written, so that a bad stub anywhere leaves the EXE as it was.
  std::vector<std::uint8_t> table(plan->table_length);
  if (exe.readAt(table.data(), table.size(), plan->start) != table.size()) {
    out << "Error reading file for patching: " << name << std::endl;
    return 1;
  }
  for (std::size_t at = 0; at < table.size(); at += SLOT_SIZE) {
    if (table[at] != JMP_FAR) {
      out << "Unexpected opcode: 0x" << std::hex << unsigned{table[at]} << " at offset 0x"
          << std::hex << static_cast<std::int64_t>(plan->start + at) << std::endl;
      return 1;
    }
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    std::uint8_t* stub = &table[k * SLOT_SIZE];
    stub[1] = static_cast<std::uint8_t>(entries[k].offset);
    stub[2] = static_cast<std::uint8_t>(entries[k].offset >> 8);
    stub[3] = static_cast<std::uint8_t>(plan->segment);
    stub[4] = static_cast<std::uint8_t>(plan->segment >> 8);
  }
  // One write of the table; its opcode bytes go back exactly as read.
  if (!exe.writeAt(table.data(), table.size(), plan->start) || !exe.close()) {
    out << "Error writing file for patching: " << name << std::endl;
    return 1;
  }

  // The slot lines, each built whole; every number in them is hex.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Line()
        .text("Patching slot 0x")
        .hex(entries[k].slot)
        .text(" jump location of ")
        .hex(plan->segment)
        .text(":")
        .hex(entries[k].offset)
        .text(" at exe offset 0x")
        .hex(plan->start + k * SLOT_SIZE + 1)
        .emit(out);
  }
  return 0;
}

}  // namespace farlink
