/*
 * Turns an action's two hex operands and the overlay header's slot range into the byte range of
 * the stubs to patch, returning the first check that fails instead of a plan.
 */
#include "stub.h"

#include <limits>

namespace farlink {

Result<StubPlan> planStubs(const ActionOperand& op, const OvlHeader& header) {
  const auto exe_offset = readHexOperand(op.exe_offset);
  if (!exe_offset) return Failure::invalidHex(op.exe_offset);
  const auto segment = readHexOperand(op.segment_value);
  if (!segment) return Failure::invalidHex(op.segment_value);
  if (*segment > 0xffff) {
    return op.kind == ActionOperand::Kind::idc ? Failure::idcSegmentRange(*segment)
                                               : Failure::patchSegmentRange(*segment);
  }
  // Both terms are below 2^18, so only the final sum can pass 2^64 - 1.
  const std::uint64_t first_slot = header.first_slot.value();
  const std::uint64_t count = header.jump_count.value();
  const std::uint64_t past_table = (first_slot + count) * SLOT_SIZE;
  // Subtracting from the maximum keeps the test itself from wrapping; once it passes, start +
  // length cannot wrap either.
  if (*exe_offset > std::numeric_limits<std::uint64_t>::max() - past_table) {
    return Failure::offsetRange(*exe_offset);
  }
  // With exe_offset 0x1000, first_slot 2 and jump_count 3, start is 0x100A, length 15 and the end
  // 0x1019.
  const std::uint64_t start = *exe_offset + first_slot * SLOT_SIZE;
  const std::uint64_t length = count * SLOT_SIZE;
  return StubPlan{static_cast<std::uint16_t>(*segment), *exe_offset, start, length, start + length};
}

}  // namespace farlink
