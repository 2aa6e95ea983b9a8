// Overlay files built from field values, and the report of the default one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "le16.h"
#include "support/harness.h"
#include "support/hex.h"

namespace fixture {

struct Overlay {
  std::uint16_t paragraphs = 2;      // MZ header word at offset 8: the overlay header at 0x20
  std::string description = "TEST";  // raw bytes, padded with zeros (or cut) to 24
  std::uint16_t header_paragraphs = 0x20;
  std::uint16_t base_segment = 0x1000;
  std::uint16_t first_slot = 2;
  std::uint16_t size1 = 0x100;
  std::uint16_t size2 = 0x80;
  std::vector<std::uint16_t> offsets = {0x10, 0x1f4};
  std::optional<std::uint16_t> jump_count;  // the number of offsets when unset

  std::string bytes() const {
    std::string f;
    common::appendLe16(f, 0x5a4d);
    for (int i = 0; i < 3; ++i) common::appendLe16(f, 0);
    common::appendLe16(f, paragraphs);
    for (int i = 0; i < 9; ++i) common::appendLe16(f, 0);
    // With fewer than 2 paragraphs the overlay header overlaps the MZ header.
    f.resize(std::size_t{paragraphs} * 16, '\0');
    std::string d = description;
    d.resize(24, '\0');
    f += d;
    for (auto w : {header_paragraphs, base_segment, first_slot, size1, size2,
                   jump_count.value_or(static_cast<std::uint16_t>(offsets.size()))}) {
      common::appendLe16(f, w);
    }
    for (auto o : offsets) common::appendLe16(f, o);
    return f;
  }
};

// The header report and listing of a default Overlay, and its report with an
// empty jump table.
inline const std::string HEADER_LINES =
    "[0x0] description: 'TEST'\n"
    "[0x18] header_paragraphs = 20 / 0x200 bytes \n"
    "[0x1a] base_segment = 0x1000\n"
    "[0x1c] first_slot = 0x2\n"
    "[0x1e] size1 = 0x100\n"
    "[0x20] size2 = 0x80\n"
    "\ttotal size = 0x180\n";
inline const std::string REPORT = HEADER_LINES + "[0x22] jump_count = 2\n";
inline const std::string REPORT_EMPTY = HEADER_LINES + "[0x22] jump_count = 0\n--- jump offsets:\n";
inline const std::string LISTING =
    "--- jump offsets:\n"
    "[0x24]: slot 0x2, offset 0x10\n"
    "[0x26]: slot 0x3, offset 0x1f4\n";

// An EXE of `size` bytes of filler, with a far-jump stub (0xEA and four
// filler operand bytes) for each of `count` slots from `start` on.
inline std::string makeExe(std::size_t size, std::size_t start, std::size_t count) {
  std::string exe(size, '\0');
  for (std::size_t i = 0; i < size; ++i) exe[i] = static_cast<char>(0x31 + i * 7);
  for (std::size_t k = 0; k < count && start + 5 * k < size; ++k) {
    exe[start + 5 * k] = static_cast<char>(0xea);
  }
  return exe;
}

// `exe` with the stubs from `start` on made to jump to segment:offset for
// each of `o`'s offsets, written byte by byte.
inline std::string patched(std::string exe, const Overlay& o, std::size_t start,
                           std::uint16_t segment) {
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    const std::size_t at = start + 5 * k;
    exe[at + 1] = static_cast<char>(o.offsets[k] & 0xff);
    exe[at + 2] = static_cast<char>(o.offsets[k] >> 8);
    exe[at + 3] = static_cast<char>(segment & 0xff);
    exe[at + 4] = static_cast<char>(segment >> 8);
  }
  return exe;
}

using support::hex;

// The header report and listing of `o`, for an overlay with a plain text
// description and a jump_count that is the number of offsets.
inline std::string reportAndListing(const Overlay& o) {
  std::string s =
      "[0x0] description: '" + o.description +
      "'\n[0x18] header_paragraphs = " + hex(o.header_paragraphs) + " / 0x" +
      hex(o.header_paragraphs * 16u) + " bytes \n[0x1a] base_segment = 0x" + hex(o.base_segment) +
      "\n[0x1c] first_slot = 0x" + hex(o.first_slot) + "\n[0x1e] size1 = 0x" + hex(o.size1) +
      "\n[0x20] size2 = 0x" + hex(o.size2) + "\n\ttotal size = 0x" + hex(o.size1 + o.size2) +
      "\n[0x22] jump_count = " + std::to_string(o.offsets.size()) + "\n--- jump offsets:\n";
  for (std::size_t i = 0; i < o.offsets.size(); ++i) {
    s += "[0x" + hex(36 + 2 * i) + "]: slot 0x" + hex(o.first_slot + i) + ", offset 0x" +
         hex(o.offsets[i]) + "\n";
  }
  return s;
}

// The slot lines of a patch of `o` into segment `segment`, the table at `start`.
inline std::string slotLines(const Overlay& o, std::uint64_t start, std::uint16_t segment) {
  std::string s;
  for (std::size_t i = 0; i < o.offsets.size(); ++i) {
    s += "Patching slot 0x" + hex(o.first_slot + i) + " jump location of " + hex(segment) + ":" +
         hex(o.offsets[i]) + " at exe offset 0x" + hex(start + 5 * i + 1) + "\n";
  }
  return s;
}

// The default overlay patched at exe_offset 0x1a2 into segment f000, in an
// EXE of 0x200 bytes: its two stubs lie at 0x1ac and 0x1b1, the table ends at
// 0x1b6.
inline constexpr std::size_t START = 0x1ac;
inline const std::string PROGRESS =
    "Patching file game.exe at offset 0x1ac, table len = 0xa - end at 0x1b6\n";
inline const std::string SLOTS =
    "Patching slot 0x2 jump location of f000:10 at exe offset 0x1ad\n"
    "Patching slot 0x3 jump location of f000:1f4 at exe offset 0x1b2\n";
inline std::string exeBefore() {
  return makeExe(0x200, START, 2);
}
inline std::string exeAfter() {
  return patched(exeBefore(), Overlay{}, START, 0xf000);
}

// `v` as `n` little-endian bytes.
inline std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// The CRC-32 of zlib, bit by bit.
inline std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A file's device and inode (volume serial and file index), which name its
// journal.
using Identity = harness::FileIdentity;
inline Identity identityOf(const std::filesystem::path& path) {
  return harness::fileIdentity(path);
}

// The journal's name (its leaf, beside the EXE) for the EXE `id`.
inline std::string journalName(Identity id) {
  char name[64];
  std::snprintf(name, sizeof name, ".farlink-%016llx-%016llx.jnl",
                static_cast<unsigned long long>(id.device),
                static_cast<unsigned long long>(id.inode));
  return name;
}

// A journal's bytes, laid out field by field: the 46-byte header (magic,
// device, inode, EXE size, table offset, table length, name length), the
// name, the original table, in the current format the table as the patch
// writes it, and the CRC-32 of all of that last. An empty `patched` makes
// the older FLJRNL01 journal, which has no patched table.
inline std::string journalBytes(Identity id, std::uint64_t exe_size, std::uint64_t offset,
                                const std::string& name, const std::string& original,
                                const std::string& patched) {
  std::string j = std::string(patched.empty() ? "FLJRNL01" : "FLJRNL02") + le(id.device, 8) +
                  le(id.inode, 8) + le(exe_size, 8) + le(offset, 8) + le(original.size(), 4) +
                  le(name.size(), 2) + name + original + patched;
  return j + le(crc32(j), 4);
}

// The journal that a patch of the default EXE at `exe` leaves when it is
// killed during the table's write: the table before and after.
inline std::string journalOf(const std::filesystem::path& exe,
                             const std::string& name = "game.exe") {
  return journalBytes(identityOf(exe), 0x200, START, name, exeBefore().substr(START, 10),
                      exeAfter().substr(START, 10));
}

// The default EXE torn half-way through the table's write: its first stub
// patched, the second not.
inline std::string tornExe() {
  std::string exe = exeBefore();
  exe.replace(START, 5, exeAfter(), START, 5);
  return exe;
}

// The dry run's lines for the default overlay and EXE: each stub's jump now
// (its operand bytes as they lie in exeBefore()) and after.
inline std::string dryRunLines() {
  const std::string exe = exeBefore();
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(exe[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(exe[at + 1])) << 8;
  };
  std::string s;
  const Overlay o;
  for (std::size_t k = 0; k < o.offsets.size(); ++k) {
    const std::size_t at = START + 5 * k;
    s += "Slot 0x" + hex(o.first_slot + k) + " at exe offset 0x" + hex(at + 1) +
         ": jump location " + hex(word(at + 3)) + ":" + hex(word(at + 1)) +
         " -> f000:" + hex(o.offsets[k]) + "\n";
  }
  return s + "Dry run: 2 of 2 stubs would change; game.exe not written\n";
}
inline const std::string DRY_PROGRESS =
    "Dry run on file game.exe at offset 0x1ac, table len = 0xa - end at 0x1b6\n";
inline const std::string IDC_LINE =
    "Outputing patch commands to patch.idc, starting offset 0x1ac\n";
inline const std::string SCRIPT =
    "\t// slot 0x2\n\tPatchWord(0x1ad,0x10);\n\tPatchWord(0x1af,0xf000);\n"
    "\t// slot 0x3\n\tPatchWord(0x1b2,0x1f4);\n\tPatchWord(0x1b4,0xf000);\n";
inline const std::string IDC_DRY_RUN =
    "Dry run: the script for patch.idc, starting offset 0x1ac:\n" + SCRIPT;

// A workspace holding `ovl` as game.ovl, and `exe` as game.exe unless empty.
struct OverlayWorkspace : harness::Workspace {
  explicit OverlayWorkspace(const Overlay& ovl = Overlay{}, const std::string& exe = "") {
    write("game.ovl", ovl.bytes());
    if (!exe.empty()) write("game.exe", exe);
  }
  // farlink game.ovl <args...>
  harness::Result farlink(std::vector<std::string> args) const {
    args.insert(args.begin(), "game.ovl");
    return harness::Workspace::farlink(args);
  }
  std::string exe() const { return read("game.exe"); }
};

}  // namespace fixture
