// The DOS EXE header, as far as farlink reads it: the overlay file's (whose
// header only places the overlay header) and the EXE's that --find searches.
//
//   file offset  bytes  content
//   0            2      signature, "MZ" or "ZM"
//   6            2      e_crlc, the number of relocation entries
//   8            2      e_cparhdr, the header's size in 16-byte paragraphs:
//                       the load image begins at e_cparhdr * 16
//   0x18         2      e_lfarlc, the relocation table's file offset
//
// A relocation entry is 4 bytes, (offset, segment): it names the word at file
// position image + segment * 16 + offset, to which DOS adds the load segment.
// Every word is unsigned, little-endian. The overlay file's header is taken
// as it is, signature or not; the EXE's only counts as one with a signature
// and all 28 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "le16.h"

namespace farlink {

// The fixed part of the DOS EXE header, 14 words.
struct MzHeader {
  common::Le16 e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum,
      e_ip, e_cs, e_lfarlc, e_ovno;
};
static_assert(sizeof(MzHeader) == 28);
static_assert(offsetof(MzHeader, e_crlc) == 6);
static_assert(offsetof(MzHeader, e_cparhdr) == 8);
static_assert(offsetof(MzHeader, e_lfarlc) == 0x18);

inline constexpr std::uint64_t PARAGRAPH = 16;
inline constexpr std::uint64_t RELOCATION_ENTRY = 4;

// Whether the header's first two bytes are a DOS EXE signature.
inline bool mzSignature(const MzHeader& mz) {
  const std::uint16_t magic = mz.e_magic.value();
  return magic == ('M' | 'Z' << 8) || magic == ('Z' | 'M' << 8);
}

// The load image's file offset.
inline std::uint64_t imageAt(const MzHeader& mz) {
  return std::uint64_t{mz.e_cparhdr.value()} * PARAGRAPH;
}

// The file position of the word that the relocation entry (offset, segment)
// names, the image at `image_at`.
inline std::uint64_t relocatedWord(std::uint64_t image_at, std::uint16_t offset,
                                   std::uint16_t segment) {
  return image_at + std::uint64_t{segment} * PARAGRAPH + offset;
}

// The farthest a relocation table reaches into the file: at offset 0xffff,
// 0xffff entries.
inline constexpr std::uint64_t RELOCATION_TABLE_REACH = 0xffff + 0xffff * RELOCATION_ENTRY;
// One past the farthest word an entry can name: the image at 0xffff
// paragraphs, then segment 0xffff, offset 0xffff.
inline constexpr std::uint64_t RELOCATION_REACH = 0xffff * PARAGRAPH * 2 + 0xffff + 2;
static_assert(RELOCATION_TABLE_REACH < RELOCATION_REACH);

}  // namespace farlink
