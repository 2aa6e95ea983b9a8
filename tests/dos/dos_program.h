// A small DOS program and its overlay file, assembled here byte by byte, to
// show on a real x86 machine (DOSBox) that a patched stub lands where the
// overlay's jump table says.
//
// The EXE (MZ format) has a 96-byte header, then a load image of 0x3000
// bytes in two parts:
//
//   image 0x0000  segment A, relative segment 0x0000
//     A:0000  main: a far call to the stub of each slot 0..6 in turn, then exit
//     A:0100  the stub table: slot s's 5-byte stub (EA offset segment) at
//             0x100 + 5 * s; unpatched, slot s's stub jumps to A:0200 + 0x10 * s
//     A:0200  the unpatched routines: the one of slot s prints 'a' + s
//     ...     NOPs, sliding into
//     A:1FF5  the error routine: prints '!' and exits with status 1
//   image 0x2000  segment B, relative segment 0x0200 (the segment_value)
//     B:xxxx  the overlay's routines, at the offsets of its jump table; the
//             one of table entry k prints 'P' + k
//     ...     NOPs, sliding into
//     B:0FF5  the error routine again
//
// The overlay's table covers slots 2 to 5 (first_slot 2, jump_count 4), so
// the stubs of slots 0, 1 and 6 lie before and after it and must not change.
// Any stray jump into the image slides down NOPs into an error routine that
// prints '!' and exits, so a wrong target ends the program instead of hanging
// it. The table's offsets, 0x40 to 0x180, are chosen so that even a stub with
// its offset and segment swapped lands in segment A's NOPs.
//
// Relocations: like a linker, the header lists the segment word of every far
// call and of every stub as a relocation, so DOS adds the program's load
// segment to each when it loads the program. A stub's segment on disk is
// thus relative to the load image (0x0000 for A, 0x0200 for B), and that is
// the segment_value to patch with. farlink rewrites only the stub's operand
// words, which the relocation table keeps pointing at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "le16.h"

namespace dos {

using common::appendLe16;

inline constexpr std::size_t HEADER_BYTES = 0x60;  // 6 paragraphs
inline constexpr std::size_t IMAGE_BYTES = 0x3000;
inline constexpr std::size_t SLOTS = 7;         // slots 0..6 are called
inline constexpr std::size_t STUBS_AT = 0x100;  // in segment A
inline constexpr std::size_t UNPATCHED_AT = 0x200;
inline constexpr std::size_t SEGMENT_B_AT = 0x2000;  // in the image
inline constexpr std::uint16_t SEGMENT_B = 0x0200;   // its relative segment
inline constexpr std::uint16_t FIRST_SLOT = 2;
// The overlay's jump table, offsets in segment B, deliberately not ascending.
inline const std::vector<std::uint16_t> TABLE = {0x0140, 0x0040, 0x0180, 0x00c0};
// The file offset of slot 0's stub: the exe_offset to patch at.
inline constexpr std::size_t EXE_OFFSET = HEADER_BYTES + STUBS_AT;

// The routine that prints `c` and returns to its far caller:
//   mov dl, c     B2 c
//   mov ah, 2     B4 02     (DOS: write the character in DL to standard output)
//   int 21h       CD 21
//   retf          CB
inline std::string printChar(char c) {
  return std::string("\xb2") + c + "\xb4\x02\xcd\x21\xcb";
}

// The routine that prints '!' and ends the program with status 1:
//   mov dl, '!'   B2 21
//   mov ah, 2     B4 02
//   int 21h       CD 21
//   mov ax, 4C01h B8 01 4C  (DOS: exit with status 1)
//   int 21h       CD 21
inline const std::string ERROR_ROUTINE("\xb2!\xb4\x02\xcd\x21\xb8\x01\x4c\xcd\x21", 11);

// What the program prints, one character per called slot: unpatched, 'a' +
// slot; patched, 'P' + the slot's index in the table for the table's slots.
inline std::string expectedOutput(bool patched) {
  std::string out;
  for (std::size_t s = 0; s < SLOTS; ++s) {
    const bool in_table = s >= FIRST_SLOT && s < FIRST_SLOT + TABLE.size();
    out += patched && in_table ? static_cast<char>('P' + (s - FIRST_SLOT))
                               : static_cast<char>('a' + s);
  }
  return out;
}

inline std::string exe() {
  // The load image: NOPs (90) everywhere that holds nothing else.
  std::string image(IMAGE_BYTES, '\x90');
  std::vector<std::uint16_t> relocations;  // image offsets of words DOS relocates
  const auto put = [&](std::size_t at, const std::string& bytes) {
    image.replace(at, bytes.size(), bytes);
  };
  const auto word = [](std::uint16_t v) {
    std::string s;
    appendLe16(s, v);
    return s;
  };

  // main, at A:0000: for each slot, call far A:stub (9A offset segment), the
  // segment word relocated; then mov ax, 4C00h / int 21h, exit with status 0.
  std::size_t at = 0;
  for (std::size_t s = 0; s < SLOTS; ++s) {
    put(at, "\x9a" + word(static_cast<std::uint16_t>(STUBS_AT + 5 * s)) + word(0));
    relocations.push_back(static_cast<std::uint16_t>(at + 3));
    at += 5;
  }
  put(at, std::string("\xb8\x00\x4c\xcd\x21", 5));

  // The stubs, each a jmp far A:routine (EA offset segment), the segment word
  // relocated; and the unpatched routines they reach.
  for (std::size_t s = 0; s < SLOTS; ++s) {
    const auto routine = static_cast<std::uint16_t>(UNPATCHED_AT + 0x10 * s);
    put(STUBS_AT + 5 * s, "\xea" + word(routine) + word(0));
    relocations.push_back(static_cast<std::uint16_t>(STUBS_AT + 5 * s + 3));
    put(routine, printChar(static_cast<char>('a' + s)));
  }
  put(SEGMENT_B_AT - ERROR_ROUTINE.size(), ERROR_ROUTINE);

  // Segment B: the overlay's routines, and its own error routine at its end.
  for (std::size_t k = 0; k < TABLE.size(); ++k) {
    put(SEGMENT_B_AT + TABLE[k], printChar(static_cast<char>('P' + k)));
  }
  put(IMAGE_BYTES - ERROR_ROUTINE.size(), ERROR_ROUTINE);

  // The MZ header: 14 words, then the relocation table at 0x1C, padded to
  // HEADER_BYTES.
  const std::size_t file_bytes = HEADER_BYTES + IMAGE_BYTES;
  std::string f;
  appendLe16(f, 0x5a4d);                                                // "MZ"
  appendLe16(f, static_cast<std::uint16_t>(file_bytes % 512));          // bytes in the last page
  appendLe16(f, static_cast<std::uint16_t>((file_bytes + 511) / 512));  // 512-byte pages
  appendLe16(f, static_cast<std::uint16_t>(relocations.size()));        // relocation count
  appendLe16(f, HEADER_BYTES / 16);                                     // header paragraphs
  appendLe16(f, 0x0020);            // minimum extra paragraphs: 512 bytes of stack behind the image
  appendLe16(f, 0xffff);            // maximum extra paragraphs
  appendLe16(f, IMAGE_BYTES / 16);  // SS, relative: right behind the image
  appendLe16(f, 0x0200);            // SP
  appendLe16(f, 0);                 // checksum, unchecked
  appendLe16(f, 0);                 // IP
  appendLe16(f, 0);                 // CS, relative: segment A
  appendLe16(f, 0x1c);              // the relocation table's offset
  appendLe16(f, 0);                 // overlay number
  for (std::uint16_t r : relocations) {
    appendLe16(f, r);  // offset
    appendLe16(f, 0);  // segment, relative to the image
  }
  f.resize(HEADER_BYTES, '\0');
  return f + image;
}

// The overlay file: an MZ header of 2 paragraphs, then the 36-byte overlay
// header and the jump table.
inline std::string overlay() {
  std::string f;
  appendLe16(f, 0x5a4d);
  for (int i = 0; i < 3; ++i) appendLe16(f, 0);
  appendLe16(f, 2);  // header paragraphs: the overlay header at 0x20
  f.resize(0x20, '\0');
  std::string description = "DOSBOX TEST OVERLAY";
  description.resize(24, '\0');
  f += description;
  appendLe16(f, 2);                                         // header_paragraphs
  appendLe16(f, SEGMENT_B);                                 // base_segment
  appendLe16(f, FIRST_SLOT);                                // first_slot
  appendLe16(f, 0x1000);                                    // size1
  appendLe16(f, 0);                                         // size2
  appendLe16(f, static_cast<std::uint16_t>(TABLE.size()));  // jump_count
  for (std::uint16_t o : TABLE) appendLe16(f, o);
  return f;
}

}  // namespace dos
