// The names Windows refuses for an EXE to patch, in process: a run through
// the tool cannot tell this check from the open that follows it, which
// finds a device at a reserved name anyway.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "file.h"

namespace {

TEST(WindowsNames, ReservedDeviceNamesAndTrailingDotsOrBlanksAreRefused) {
  struct Case {
    std::string_view name;
    bool refused;
  };
  for (const Case& c : {
           // Each reserved device name, in any case, with any extension.
           Case{"CON", true},
           Case{"con", true},
           Case{"Con.exe", true},
           Case{"con.txt", true},
           Case{"NUL", true},
           Case{"nul.tar.gz", true},
           Case{"AUX", true},
           Case{"aux.exe", true},
           Case{"PRN", true},
           Case{"pRn.Exe", true},
           Case{"COM1", true},
           Case{"com5.exe", true},
           Case{"COM9.x", true},
           Case{"LPT1", true},
           Case{"lpt3.exe", true},
           Case{"LPT9.", true},
           Case{"CON.", true},
           Case{"CON.exe.bak", true},
           // Blanks before the extension are dropped as well.
           Case{"NUL .exe", true},
           Case{"com1  .exe", true},
           // A name ending in a dot or a blank names another file.
           Case{"game.exe.", true},
           Case{"game.exe ", true},
           Case{"game.", true},
           Case{"game..", true},
           Case{"game. .", true},
           Case{".", true},
           Case{" ", true},
           // Ordinary names, and near misses of a device's.
           Case{"game.exe", false},
           Case{"GAME.EXE", false},
           Case{".farlink", false},
           Case{"CONS.exe", false},
           Case{"ACON.exe", false},
           Case{"CONSOLE", false},
           Case{"CO.exe", false},
           Case{"NULL.exe", false},
           Case{"COM10", false},
           Case{"COM10.exe", false},
           Case{"COM0", false},
           Case{"LPT0.exe", false},
           Case{"COM.exe", false},
           Case{"LPT.exe", false},
           Case{"LPTA", false},
           Case{"game.con", false},
           Case{"game.nul.exe", false},
           Case{"my con.exe", false},
           Case{" CON.exe", false},
           Case{"", false},
       }) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(common::refusedName(c.name), c.refused);
  }
}

}  // namespace
