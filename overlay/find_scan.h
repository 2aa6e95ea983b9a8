// The byte scan under farlink --find: which positions of the EXE hold a 0xEA
// byte, which have one 5 bytes before them, and which hold a stub whose offset
// word is the table's first offset. From the first two the search (find_search.h)
// knows where the runs of far-jump stubs begin and end; it acts on these
// events alone, so that in most data it looks at few positions, and in data of
// nothing but 0xEA bytes at none.
//
// A run of one residue mod 5 begins at a 0xEA byte with none 5 bytes before
// it, and ends at the first position 5 past its last stub that holds no 0xEA.
// The scan looks at 64 positions at a time, a bit for each (SSE2 where the
// processor has it, 16 bytes a compare; one position at a time otherwise);
// every position needs the byte 5 before it, and the 4 after it to be a stub
// at all.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "stub.h"

namespace farlink {

// The events at one position, or at SCAN_WIDTH consecutive ones (bit i for
// position i).
struct ScanEvents {
  std::uint64_t stubs;              // a 0xEA byte
  std::uint64_t before;             // a 0xEA byte 5 before
  std::uint64_t first_offset_hits;  // a 0xEA byte followed by the table's first offset
  std::uint64_t runStarts() const { return stubs & ~before; }
  std::uint64_t runEnds() const { return before & ~stubs; }
};

inline constexpr std::size_t SCAN_WIDTH = 64;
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
  return {stub ? 1u : 0u, before ? 1u : 0u, stub && offset == first_offset ? 1u : 0u};
}

// The SCAN_WIDTH positions from p; p - SCAN_BEHIND must be readable.
inline ScanEvents scanBlock(const std::uint8_t* p, std::uint16_t first_offset) {
  ScanEvents events{0, 0, 0};
#ifdef __SSE2__
  const auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto bits = [](__m128i v) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
  };
  const __m128i opcode = _mm_set1_epi8(static_cast<char>(JMP_FAR));
  const __m128i low = _mm_set1_epi8(static_cast<char>(first_offset & 0xff));
  const __m128i high = _mm_set1_epi8(static_cast<char>(first_offset >> 8));
  for (unsigned g = 0; g < SCAN_WIDTH; g += 16) {
    const std::uint8_t* at = p + g;
    const __m128i here = _mm_cmpeq_epi8(load(at), opcode);
    const __m128i before = _mm_cmpeq_epi8(load(at - SLOT_SIZE), opcode);
    const __m128i offset = _mm_and_si128(_mm_cmpeq_epi8(load(at + TARGET_OFFSET_AT), low),
                                         _mm_cmpeq_epi8(load(at + TARGET_OFFSET_AT + 1), high));
    events.stubs |= bits(here) << g;
    events.before |= bits(before) << g;
    events.first_offset_hits |= bits(_mm_and_si128(here, offset)) << g;
  }
#else
  for (std::size_t i = 0; i < SCAN_WIDTH; ++i) {
    const std::uint8_t* at = p + i;
    const auto offset =
        static_cast<std::uint16_t>(at[TARGET_OFFSET_AT] | at[TARGET_OFFSET_AT + 1] << 8);
    const ScanEvents one = scanOne(at[0], at[-static_cast<std::ptrdiff_t>(SLOT_SIZE)] == JMP_FAR,
                                   offset, first_offset);
    events.stubs |= one.stubs << i;
    events.before |= one.before << i;
    events.first_offset_hits |= one.first_offset_hits << i;
  }
#endif
  return events;
}

// Only the stub bits of the SCAN_WIDTH positions from p, which need nothing
// before p held.
inline std::uint64_t stubBits(const std::uint8_t* p) {
  std::uint64_t stubs = 0;
#ifdef __SSE2__
  const __m128i opcode = _mm_set1_epi8(static_cast<char>(JMP_FAR));
  for (unsigned g = 0; g < SCAN_WIDTH; g += 16) {
    const __m128i here =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g)), opcode);
    stubs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(here))) << g;
  }
#else
  for (std::size_t i = 0; i < SCAN_WIDTH; ++i) {
    stubs |= static_cast<std::uint64_t>(p[i] == JMP_FAR ? 1u : 0u) << i;
  }
#endif
  return stubs;
}

// How many of the `n` positions from p, from the first on, hold the byte 5
// past them (p[i] == p[i + 5]), up to the first that does not: the bytes
// from p on repeat a 5-byte stub that long. p + n + SLOT_SIZE must be
// readable.
inline std::size_t repeatedStubBytes(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + SLOT_SIZE));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
    if (same != 0xffff) return i + static_cast<std::size_t>(__builtin_ctz(~same));
  }
#endif
  while (i < n && p[i] == p[i + SLOT_SIZE]) ++i;
  return i;
}

}  // namespace farlink
