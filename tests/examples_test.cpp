// The committed example files are exactly what make_examples makes.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

TEST(Examples, GeneratorMakesTheCommittedFiles) {
  harness::TempDir dir;
  const auto r = harness::run(dir.path(), MAKE_EXAMPLES_BIN, {"."});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* name : {"game.ovl", "game.exe", "world.wld"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(harness::readFile(dir / name),
              harness::readFile(harness::fs::path(EXAMPLES_DIR) / name));
  }
}

}  // namespace
