// A far jump's target in farlink's JSON document: {"segment", "offset"},
// both numbers, as the patch's slots and --find's candidates give it.
#pragma once

#include <cstdint>
#include <string_view>

#include "json.h"

namespace farlink {

inline constexpr std::string_view TARGET_KEYS[] = {"segment", "offset"};

// Writes the target as the value of the field just named.
inline void putTarget(common::Json& json, std::uint16_t segment, std::uint16_t offset) {
  json.beginObject(TARGET_KEYS);
  json.field("segment").number(segment);
  json.field("offset").number(offset);
  json.endObject();
}

}  // namespace farlink
