// The overlay file: an MZ-format file whose load image begins with a 36-byte
// overlay header, followed at once by the jump table.
//
//   file offset      bytes          content
//   0                28             MZ header (mz.h); only the word at offset 8 (the
//                                   header size in 16-byte paragraphs, P) is used
//   P * 16           36             OvlHeader
//   P * 16 + 36      2 * jump_count jump table: one routine offset per slot
//
// OvlHeader (offsets within it; positions of the jump table are counted in the
// same frame, so the first entry lies at position 36 = 0x24):
//
//   0x00  24  description (text, no terminator required)
//   0x18   2  header_paragraphs
//   0x1a   2  base_segment
//   0x1c   2  first_slot, the slot number of the table's first entry
//   0x1e   2  size1
//   0x20   2  size2
//   0x22   2  jump_count, the number of table entries
//
// Every word is unsigned, little-endian. Nothing else of the file is read,
// and nothing in it (not even the MZ signature) is validated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "input.h"
#include "le16.h"
#include "mz.h"

namespace farlink {

using common::Le16;

struct OvlHeader {
  std::uint8_t description[24];
  Le16 header_paragraphs;
  Le16 base_segment;
  Le16 first_slot;
  Le16 size1;
  Le16 size2;
  Le16 jump_count;
};
static_assert(sizeof(OvlHeader) == 36);
static_assert(offsetof(OvlHeader, header_paragraphs) == 0x18);
static_assert(offsetof(OvlHeader, jump_count) == 0x22);

// One jump-table entry as the program holds it.
// Twelve bytes, no more than the numbers need: a table of 65535 entries is
// fresh memory that the run pays for page by page before it is filled.
struct JumpEntry {
  std::uint32_t slot;      // first_slot + index, never wrapping at 16 bits
  std::uint32_t position;  // 36 + 2 * index, counted from the overlay header's first byte
  std::uint16_t offset;    // the table word: the slot routine's offset
};
// first_slot + 65534 and 36 + 2 * 65534 both fit.
static_assert(0xffffu + 0xfffeu <= UINT32_MAX && 36u + 2u * 0xfffeu <= UINT32_MAX);

// Position of the first jump-table entry, just behind the overlay header.
inline constexpr std::uint64_t TABLE_POSITION = sizeof(OvlHeader);

// The most of an overlay file that can matter: the overlay header placed as
// far in as the MZ header's word can place it, and the longest jump table.
inline constexpr std::size_t MAX_OVERLAY_BYTES =
    std::size_t{0xffff} * 16 + sizeof(OvlHeader) + std::size_t{0xffff} * sizeof(Le16);

// The overlay file's bytes, read whole up front (at most MAX_OVERLAY_BYTES),
// and where its overlay header lies.
struct OverlayFile {
  common::Input input;
  std::uint64_t header_at = 0;  // the MZ header's paragraph count times 16
};

// Reads the MZ header, then the overlay header at the MZ header's paragraph
// count times 16. False when the file ends inside either.
bool readHeaders(OverlayFile& file, OvlHeader& header);

// Reads the jump_count words of the jump table that follows the overlay
// header into `entries`. False when the file ends first.
bool readJumpTable(const OverlayFile& file, const OvlHeader& header,
                   std::vector<JumpEntry>& entries);

// The text the report shows for the description: as many leading bytes as the
// field holds non-zero bytes, zero bytes among them included.
std::string_view descriptionText(const OvlHeader& header);

}  // namespace farlink
