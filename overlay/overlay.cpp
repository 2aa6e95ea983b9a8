#include "overlay.h"

#include <algorithm>

#include "prefault.h"

namespace farlink {

bool readHeaders(OverlayFile& file, OvlHeader& header) {
  MzHeader mz;
  if (!file.input.copy(&mz, sizeof mz, 0)) return false;
  file.header_at = std::uint64_t{mz.e_cparhdr.value()} * 16;
  return file.input.copy(&header, sizeof header, file.header_at);
}

bool readJumpTable(const OverlayFile& file, const OvlHeader& header,
                   std::vector<JumpEntry>& entries) {
  const std::uint32_t count = header.jump_count.value();
  const std::uint64_t table_at = file.header_at + TABLE_POSITION;
  entries.clear();
  if (!file.input.holds(table_at, std::uint64_t{count} * sizeof(Le16))) return false;
  entries.reserve(count);
  // Up to 65535 entries: 768 KiB of fresh memory, about to be written whole.
  common::prefault(entries.data(), count * sizeof(JumpEntry));
  // The words come a piece at a time through a buffer on the stack, not
  // through a copy of the whole table in more fresh memory; the bounds of
  // every piece lie within the table's, checked above.
  const std::uint32_t first = header.first_slot.value();
  Le16 words[1024];
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t n = std::min<std::uint32_t>(count - i, std::size(words));
    file.input.copy(words, n * sizeof(Le16), table_at + std::uint64_t{i} * sizeof(Le16));
    for (std::uint32_t k = 0; k < n; ++k, ++i) {
      entries.push_back(
          {first + i, static_cast<std::uint32_t>(TABLE_POSITION) + 2 * i, words[k].value()});
    }
  }
  return true;
}

std::string_view descriptionText(const OvlHeader& header) {
  const auto& d = header.description;
  const auto n = std::count_if(std::begin(d), std::end(d), [](std::uint8_t b) { return b != 0; });
  return {reinterpret_cast<const char*>(d), static_cast<std::size_t>(n)};
}

}  // namespace farlink
