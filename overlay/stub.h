// The EXE's far-jump stub table, and where the overlay's stubs lie in it.
//
// The EXE holds one 5-byte stub per jump slot, back to back in slot order;
// slot s's stub lies at exe_offset + s * 5 (in the EXE file, or at that
// address in the disassembler's database):
//
//   +0  1  opcode 0xEA (JMP ptr16:16); checked, never changed
//   +1  2  jump target offset, little-endian   <- the entry's routine offset
//   +3  2  jump target segment, little-endian  <- segment_value
//
// The overlay's slots, first_slot to first_slot + jump_count - 1, thus fill
// the bytes from start = exe_offset + first_slot * 5 up to end = start +
// jump_count * 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "action.h"
#include "failure.h"
#include "le16.h"
#include "overlay.h"

namespace farlink {

// One stub as the EXE holds it.
struct Stub {
  std::uint8_t opcode;  // JMP_FAR
  common::Le16 target_offset;
  common::Le16 target_segment;
};
static_assert(sizeof(Stub) == 5);
static_assert(offsetof(Stub, target_offset) == 1);
static_assert(offsetof(Stub, target_segment) == 3);

// The size of one stub.
inline constexpr std::uint64_t SLOT_SIZE = sizeof(Stub);
inline constexpr std::uint8_t JMP_FAR = 0xEA;
// Where the jump target's words lie within a stub.
inline constexpr std::size_t TARGET_OFFSET_AT = offsetof(Stub, target_offset);
inline constexpr std::size_t TARGET_SEGMENT_AT = offsetof(Stub, target_segment);

// The stub whose first byte is at `bytes`, and the same the other way.
inline Stub readStub(const std::uint8_t* bytes) {
  Stub stub;
  std::memcpy(&stub, bytes, sizeof stub);
  return stub;
}
inline void writeStub(std::uint8_t* bytes, const Stub& stub) {
  std::memcpy(bytes, &stub, sizeof stub);
}

// Where the overlay's stubs lie, and the segment they are to jump to.
struct StubPlan {
  std::uint16_t segment;
  std::uint64_t exe_offset;  // where slot 0's stub lies
  std::uint64_t start;
  std::uint64_t table_length;  // jump_count * SLOT_SIZE
  std::uint64_t end;           // start + table_length
};

// Reads and checks the two numbers of `op` in the order both forms share:
// exe_offset, segment_value, the segment's 16-bit range (a failure of op's
// own form), then the table's end against 2^64 - 1.
Result<StubPlan> planStubs(const ActionOperand& op, const OvlHeader& header);

}  // namespace farlink
