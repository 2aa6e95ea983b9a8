// The action operand of farlink, and the reading of its hexadecimal numbers.
//
// The two forms, tried in this order, each matched against the whole operand
// and without regard to letter case:
//   IDC form    "idc,([x0-9a-f]+),([x0-9a-f]+)"                -> exe_offset, segment_value
//   patch form  "([-_.a-z0-9]+),([x0-9a-f]+),([x0-9a-f]+)"     -> exe_to_patch, exe_offset,
//                                                                  segment_value
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace farlink {

// What the options change about the action.
struct ActionOptions {
  bool dry_run = false;  // check and show, write nothing
  bool backup = false;   // save the EXE as <name>.orig before patching it
};

struct ActionOperand {
  enum class Kind { idc, patch };
  Kind kind;
  std::string exe_to_patch;  // empty for the IDC form
  std::string exe_offset;
  std::string segment_value;
};

// Classifies `text` as one of the two forms; nullopt when it is neither.
std::optional<ActionOperand> matchAction(std::string_view text);

// Reads a number operand: an optional "0x" or "0X", then one or more hex
// digits of either case, and nothing else. nullopt for any other text, or a
// value past 2^64 - 1.
std::optional<std::uint64_t> readHexOperand(std::string_view text);

}  // namespace farlink
