// The one world file builder of the tests: a file built field by field, the
// header words, the records, the blocks and what follows them, each count the
// number of its records unless a test sets it to something else (set by name:
// World{.buf1 = 2, .tail = "x"}.bytes()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "le16.h"

namespace fixture {

struct World {
  std::uint16_t buf1 = 0, buf2 = 0, buf3 = 0;
  std::vector<std::string> buf4 = {};                           // records of 16 bytes
  std::vector<std::string> buf6 = {};                           // records of 36 bytes
  std::optional<std::uint16_t> buf4count = {}, buf6count = {};  // the record counts when unset
  std::string blocks = std::string(1306, '\0');                 // buf7..buf11
  std::string tail = {};                                        // after buf11

  std::string bytes() const {
    std::string f;
    common::appendLe16(f, buf1);
    common::appendLe16(f, buf4count.value_or(static_cast<std::uint16_t>(buf4.size())));
    common::appendLe16(f, buf2);
    common::appendLe16(f, buf3);
    for (const auto& r : buf4) f += r;
    common::appendLe16(f, buf6count.value_or(static_cast<std::uint16_t>(buf6.size())));
    for (const auto& r : buf6) f += r;
    return f + blocks + tail;
  }
};

}  // namespace fixture
