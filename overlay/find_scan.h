// The byte scan under farlink --find: which positions of the EXE begin or end
// a run of far-jump stubs, or hold a stub whose offset word is the table's
// first offset. The search (find.cpp) acts on these three events alone, so
// that in most data it looks at few positions, and in data of nothing but
// 0xEA bytes at none.
//
// A run of one residue mod 5 begins at a 0xEA byte with none 5 bytes before
// it, and ends at the first position 5 past its last stub that holds no 0xEA.
// The scan looks at 16 positions at a time (SSE2 where the processor has it,
// one position at a time otherwise); every position needs the byte 5 before
// it, and the 4 after it to be a stub at all.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "stub.h"

namespace farlink {

// The events at 16 consecutive positions, bit i for position i.
struct ScanEvents {
  unsigned run_starts;
  unsigned run_ends;
  unsigned first_offset_hits;  // a 0xEA byte followed by the table's first offset
  unsigned any() const { return run_starts | run_ends | first_offset_hits; }
};

inline constexpr std::size_t SCAN_WIDTH = 16;
// The bytes a scan of SCAN_WIDTH positions from p needs held: p -
// SCAN_BEHIND up to p + SCAN_WIDTH + SCAN_AHEAD, the last position's whole
// stub (it reads up to its offset word).
inline constexpr std::size_t SCAN_BEHIND = SLOT_SIZE;
inline constexpr std::size_t SCAN_AHEAD = SLOT_SIZE - 1;

// One position: `here` the byte there, `before` whether the byte 5 before it
// is 0xEA (false at the file's first 5 bytes), `offset` its offset word.
inline ScanEvents scanOne(std::uint8_t here, bool before, std::uint16_t offset,
                          std::uint16_t first_offset) {
  const bool stub = here == JMP_FAR;
  return {stub && !before ? 1u : 0u, before && !stub ? 1u : 0u,
          stub && offset == first_offset ? 1u : 0u};
}

// The SCAN_WIDTH positions from p; p - SCAN_BEHIND must be readable.
inline ScanEvents scanBlock(const std::uint8_t* p, std::uint16_t first_offset) {
#ifdef __SSE2__
  const auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto bits = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
  const __m128i opcode = _mm_set1_epi8(static_cast<char>(JMP_FAR));
  const __m128i low = _mm_set1_epi8(static_cast<char>(first_offset & 0xff));
  const __m128i high = _mm_set1_epi8(static_cast<char>(first_offset >> 8));
  const __m128i here = _mm_cmpeq_epi8(load(p), opcode);
  const __m128i before = _mm_cmpeq_epi8(load(p - SLOT_SIZE), opcode);
  const __m128i offset = _mm_and_si128(_mm_cmpeq_epi8(load(p + TARGET_OFFSET_AT), low),
                                       _mm_cmpeq_epi8(load(p + TARGET_OFFSET_AT + 1), high));
  return {bits(_mm_andnot_si128(before, here)), bits(_mm_andnot_si128(here, before)),
          bits(_mm_and_si128(here, offset))};
#else
  ScanEvents events{0, 0, 0};
  for (std::size_t i = 0; i < SCAN_WIDTH; ++i) {
    const std::uint8_t* at = p + i;
    const auto offset =
        static_cast<std::uint16_t>(at[TARGET_OFFSET_AT] | at[TARGET_OFFSET_AT + 1] << 8);
    const ScanEvents one = scanOne(at[0], at[-static_cast<std::ptrdiff_t>(SLOT_SIZE)] == JMP_FAR,
                                   offset, first_offset);
    events.run_starts |= one.run_starts << i;
    events.run_ends |= one.run_ends << i;
    events.first_offset_hits |= one.first_offset_hits << i;
  }
  return events;
#endif
}

}  // namespace farlink
