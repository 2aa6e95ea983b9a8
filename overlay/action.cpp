#include "action.h"

#include <algorithm>
#include <limits>

namespace farlink {

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isHexOrX(char c) {
  return isHexDigit(c) || c == 'x' || c == 'X';
}
bool isNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '.';
}

template <typename Pred>
bool allOf(std::string_view s, Pred pred) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

bool isIdcWord(std::string_view s) {
  return s.size() == 3 && (s[0] == 'i' || s[0] == 'I') && (s[1] == 'd' || s[1] == 'D') &&
         (s[2] == 'c' || s[2] == 'C');
}

}  // namespace

std::optional<ActionOperand> matchAction(std::string_view text) {
  // None of the groups admits a comma, so a match has exactly three
  // comma-separated fields. Matching them field by field is the same as
  // matching the patterns, in linear time and constant stack: a backtracking
  // regex engine recurses per character and overflows on long operands.
  const auto c1 = text.find(',');
  if (c1 == std::string_view::npos) return std::nullopt;
  const auto c2 = text.find(',', c1 + 1);
  if (c2 == std::string_view::npos || text.find(',', c2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = text.substr(0, c1);
  const auto second = text.substr(c1 + 1, c2 - c1 - 1);
  const auto third = text.substr(c2 + 1);
  // A first field "idc" always means the IDC form, whose numbers take the
  // same characters as the patch form's: a file named idc cannot be patched.
  if (isIdcWord(first) && allOf(second, isHexOrX) && allOf(third, isHexOrX)) {
    return ActionOperand{ActionOperand::Kind::idc, "", std::string(second), std::string(third)};
  }
  if (allOf(first, isNameChar) && allOf(second, isHexOrX) && allOf(third, isHexOrX)) {
    return ActionOperand{ActionOperand::Kind::patch, std::string(first), std::string(second),
                         std::string(third)};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> readHexOperand(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!isHexDigit(c)) return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (value > std::numeric_limits<std::uint64_t>::max() >> 4) return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace farlink
