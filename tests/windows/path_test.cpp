// Paths on Windows, in process: either separator ends a directory part, and
// a drive-relative name's drive is one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "file.h"

namespace {

TEST(WindowsPaths, SplitAtEitherSeparatorOrADrive) {
  struct Case {
    std::string_view path, directory, name;
  };
  for (const Case& c : {
           Case{"game.exe", "", "game.exe"},
           Case{"dir/game.exe", "dir/", "game.exe"},
           Case{"dir\\game.exe", "dir\\", "game.exe"},
           Case{"a/b\\game.exe", "a/b\\", "game.exe"},
           Case{"a\\b/game.exe", "a\\b/", "game.exe"},
           Case{"C:game.exe", "C:", "game.exe"},
           Case{"c:\\games\\game.exe", "c:\\games\\", "game.exe"},
           Case{"\\\\server\\share\\game.exe", "\\\\server\\share\\", "game.exe"},
           Case{"dir\\", "dir\\", ""},
           Case{"1:game.exe", "", "1:game.exe"},  // no drive: a digit before the colon
           Case{"C", "", "C"},
       }) {
    SCOPED_TRACE(std::string(c.path));
    const common::PathParts parts = common::splitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
  }
}

// The journal and the backup lie beside the EXE, in its directory, whatever
// separator named it; a plain name's directory is the current one.
TEST(WindowsPaths, BesideAndDirectoryOf) {
  EXPECT_EQ(common::beside("C:game.exe", ".farlink-x.jnl"), "C:.farlink-x.jnl");
  EXPECT_EQ(common::beside("dir\\game.exe", "game.exe.orig"), "dir\\game.exe.orig");
  EXPECT_EQ(common::beside("game.exe", "patch.idc"), "patch.idc");
  EXPECT_EQ(common::directoryOf("game.exe"), ".");
  EXPECT_EQ(common::directoryOf("dir\\game.exe"), "dir\\");
  EXPECT_EQ(common::directoryOf("C:game.exe"), "C:");
}

}  // namespace
