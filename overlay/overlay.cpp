#include "overlay.h"

#include <algorithm>

namespace farlink {

bool readHeaders(OverlayFile& file, OvlHeader& header) {
  MzHeader mz;
  if (!file.input.copy(&mz, sizeof mz, 0)) return false;
  file.header_at = std::uint64_t{mz.e_cparhdr.value()} * 16;
  return file.input.copy(&header, sizeof header, file.header_at);
}

bool readJumpTable(const OverlayFile& file, const OvlHeader& header,
                   std::vector<JumpEntry>& entries) {
  const std::size_t count = header.jump_count.value();
  std::vector<Le16> words(count);
  entries.clear();
  if (!file.input.copy(words.data(), count * sizeof(Le16), file.header_at + TABLE_POSITION)) {
    return false;
  }
  entries.reserve(count);
  const std::uint64_t first = header.first_slot.value();
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back({first + i, TABLE_POSITION + 2 * i, words[i].value()});
  }
  return true;
}

std::string_view descriptionText(const OvlHeader& header) {
  const auto& d = header.description;
  const auto n = std::count_if(std::begin(d), std::end(d), [](std::uint8_t b) { return b != 0; });
  return {reinterpret_cast<const char*>(d), static_cast<std::size_t>(n)};
}

}  // namespace farlink
