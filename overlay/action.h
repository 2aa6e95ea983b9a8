// The action operand of farlink, and what the patch and IDC forms share:
// reading its hexadecimal numbers and checking where the stub table lies.
//
// The two forms, tried in this order, each matched against the whole operand
// and without regard to letter case:
//   IDC form    "idc,([0-9a-f]+),([0-9a-f]+)"                  -> exe_offset, segment_value
//   patch form  "([-_.a-z0-9]+),([x0-9a-f]+),([x0-9a-f]+)"     -> exe_to_patch, exe_offset,
//                                                                  segment_value
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "overlay.h"

namespace farlink {

struct ActionOperand {
  enum class Kind { idc, patch };
  Kind kind;
  std::string exe_to_patch;  // empty for the IDC form
  std::string exe_offset;
  std::string segment_value;
};

// Classifies `text` as one of the two forms; nullopt when it is neither.
std::optional<ActionOperand> matchAction(std::string_view text);

// Reads `text` as base-16 strtoul does: an optional "0x" or "0X" before a
// digit, then hex digits of either case up to the first other character.
// nullopt when no digit is taken or the value passes 2^64 - 1.
std::optional<std::uint64_t> readHexOperand(std::string_view text);

// Where the overlay's stubs lie in the EXE (or the IDA database).
struct StubPlan {
  std::uint64_t exe_offset;
  std::uint16_t segment;
  std::uint64_t start;         // exe_offset + first_slot * SLOT_SIZE
  std::uint64_t table_length;  // jump_count * SLOT_SIZE
  std::uint64_t end;           // start + table_length
};

// Reads and checks the two numbers of `op` in the order both forms share:
// exe_offset, segment_value, the segment's 16-bit range (refused with
// `segment_message` followed by the segment in hex), then the table's end
// against 2^64 - 1. On a failure prints its one line and returns nullopt.
std::optional<StubPlan> planStubs(std::ostream& out, const ActionOperand& op,
                                  const OvlHeader& header, std::string_view segment_message);

}  // namespace farlink
