// The action operand's two forms and the reading of its hex numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "action.h"

namespace {

using farlink::ActionOperand;
using farlink::matchAction;
using farlink::readHexOperand;

// Each row goes through matchAction, which splits the operand but converts nothing: case and any
// 0x prefix must come back as typed, so "0X1A2" stays "0X1A2". A match does not promise a readable
// number, since "x" is accepted as a field here yet refused by readHexOperand.
TEST(ActionOperand, Classification) {
  using K = ActionOperand::Kind;
  struct Case {
    std::string text;
    // No kind means the operand must be refused; the three texts below are then left empty and not
    // compared.
    std::optional<K> kind;
    const char* name = "";
    const char* offset = "";
    const char* segment = "";
  } cases[] = {
      {"idc,1a2,f000", K::idc, "", "1a2", "f000"},
      {"IDC,1A2,F000", K::idc, "", "1A2", "F000"},
      {"iDc,0,0", K::idc, "", "0", "0"},
      // a first field idc is always the IDC form, its numbers as the patch form's
      {"idc,0x1a2,f000", K::idc, "", "0x1a2", "f000"},
      {"IDC,0X1A2,0xF000", K::idc, "", "0X1A2", "0xF000"},
      {"idc,x,X", K::idc, "", "x", "X"},
      {"GAME.EXE,0X1A2,F000", K::patch, "GAME.EXE", "0X1A2", "F000"},
      {"game.exe,1a2,f000", K::patch, "game.exe", "1a2", "f000"},
      {"-_.Az09,x,X", K::patch, "-_.Az09", "x", "X"},
      {"idcx,1a2,f000", K::patch, "idcx", "1a2", "f000"},
      {"dir/game.exe,1a2,f000", std::nullopt},
      {"game.exe,,f000", std::nullopt},
      {",1a2,f000", std::nullopt},
      {"game.exe,1a2,", std::nullopt},
      {"game.exe,1a2,f000,", std::nullopt},
      {"game.exe,1a2", std::nullopt},
      {"game.exe,1g2,f000", std::nullopt},
      {"game exe,1a2,f000", std::nullopt},
      {"game.exe,1a2,f000\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto m = matchAction(c.text);
    // A mismatch ends the test here, so past the check for an empty m both m and c.kind hold a
    // value and can be dereferenced.
    ASSERT_EQ(m.has_value(), c.kind.has_value());
    if (!m) continue;
    EXPECT_EQ(m->kind, *c.kind);
    EXPECT_EQ(m->exe_to_patch, c.name);
    EXPECT_EQ(m->exe_offset, c.offset);
    EXPECT_EQ(m->segment_value, c.segment);
  }
}

// The name is 1 << 20 = 1048576 characters long; a matcher that recursed once per character could
// run out of stack on it.
TEST(ActionOperand, LongOperandIsMatchedWithoutRecursion) {
  const std::string name(1 << 20, 'a');
  const auto m = matchAction(name + ",1a2,f000");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->exe_to_patch, name);
}

// The bound is on the value, not the digit count: leading zeros may take the text past sixteen
// digits, while 2^64 is refused rather than wrapped to 0.
TEST(ActionOperand, HexReading) {
  struct Case {
    const char* text;
    // Empty means refused, which differs from a value of 0: "0" reads as 0, "" as nothing.
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0x1c0", 0x1c0},
      {"0X1C0", 0x1c0},
      {"1c0", 0x1c0},
      {"1C0", 0x1c0},
      {"0x0", 0},
      {"0", 0},
      {"0X00aBc", 0xabc},
      // Anything but an optional 0x and hex digits is refused.
      {"1c0x9", std::nullopt},
      {"1a2x", std::nullopt},
      {"f0x00", std::nullopt},
      {"0x", std::nullopt},
      {"0X", std::nullopt},
      {"0xx1", std::nullopt},
      {"00x1", std::nullopt},
      {"0x0x1", std::nullopt},
      {"ffffffffffffffff", 0xffffffffffffffff},
      {"0x00000000000000000000ffffffffffffffff", 0xffffffffffffffff},
      {"10000000000000000", std::nullopt},  // 2^64
      {"x1a2", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Two optionals are equal when both are empty or hold equal values, so this one check covers
    // refusals too.
    EXPECT_EQ(readHexOperand(c.text), c.value);
  }
}

}  // namespace
