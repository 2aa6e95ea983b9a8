/*
 * Keeps the short lists that the search reports. Candidates are held best first, with their stubs'
 * present targets classed by one pass over the table. Near misses are ordered by length, then by
 * position, and once their list is full the worst one raises the floor that lets ends() skip
 * shorter runs cheaply.
 */
#include "find_rank.h"

#include <algorithm>

#include "stub.h"

namespace farlink {

void Ranking::keep(const Candidate& c) {
  auto& best = found_.best;
  // The worst is dropped without comparing it with `c`, so counts() must have accepted `c` first.
  if (best.size() == MAX_SHOWN) best.pop_back();
  best.insert(std::upper_bound(best.begin(), best.end(), c,
                               [](const Candidate& a, const Candidate& b) {
                                 return better(a.relocated, a.kind, a.exe_offset, b);
                               }),
              c);
}

Targets Ranking::targetsAt(const std::uint8_t* stubs) {
  const std::uint16_t segment = wordAt(stubs + TARGET_SEGMENT_AT);
  const std::uint16_t offset = wordAt(stubs + TARGET_OFFSET_AT);
  bool this_table = true, one_segment = true, one_target = true;
  for (std::size_t k = 0; k < shape_.count; ++k) {
    const std::uint8_t* stub = stubs + SLOT_SIZE * k;
    const std::uint16_t o = wordAt(stub + TARGET_OFFSET_AT);
    const std::uint16_t s = wordAt(stub + TARGET_SEGMENT_AT);
    this_table = this_table && o == shape_.offsets[k];
    one_segment = one_segment && s == segment;
    one_target = one_target && o == offset && s == segment;
    targets_[k] = std::uint32_t{s} << 16 | o;
  }
  // Tested before one_target, because a single stub that matches the table satisfies both.
  if (this_table && one_segment) return {Targets::State::this_table, segment, 0, 0};
  if (one_target) return {Targets::State::one_target, segment, offset, 0};
  std::sort(targets_.begin(), targets_.end());
  const auto different = std::unique(targets_.begin(), targets_.end()) - targets_.begin();
  return {Targets::State::different, 0, 0, static_cast<std::uint64_t>(different)};
}

NearMisses::NearMisses(const TableShape& shape, std::vector<NearMiss>& kept)
    : kept_(kept),
      low_(std::max<std::uint64_t>(2, shape.first_slot + 1)),
      high_(shape.first_slot + shape.count - 1) {
  // A table of one slot has no near miss: first_slot 4 gives low 5 and high 4.
  if (low_ > high_) low_ = NONE;
  floor_bytes_ = low_ == NONE ? NONE : SLOT_SIZE * (low_ - 1);
  reach_ = low_;
}

void NearMisses::keep(std::uint64_t start, std::uint64_t end, const Window& window) {
  const std::uint64_t length = (end - start + SLOT_SIZE - 1) / SLOT_SIZE;
  // A longer run holds every slot from 0 to the table's last, so it is no near miss.
  if (length > high_) return;
  const auto beats = [&](const NearMiss& b) {
    return length != b.length ? length > b.length : start < b.start;
  };
  if (kept_.size() == MAX_NEAR_MISSES) {
    if (!beats(kept_.back())) return;
    kept_.pop_back();
  }
  NearMiss miss{start, length, {}};
  // Where the run broke is the position being scanned, still held; past
  // the bytes held there is only the file's end.
  const std::uint64_t at = start + SLOT_SIZE * length;
  if (at + SLOT_SIZE <= window.end()) miss.break_byte = *window.bytesAt(at);
  kept_.insert(std::find_if(kept_.begin(), kept_.end(), beats), miss);
  if (kept_.size() == MAX_NEAR_MISSES) {
    const std::uint64_t worst = kept_.back().length;
    // Lengths round up, so 11 to 15 bytes make 3 stubs, and a floor of 10 admits runs of 3 or
    // more.
    floor_bytes_ = SLOT_SIZE * (worst - 1);
    reach_ = worst >= high_ ? NONE : worst + 1;
  }
}

}  // namespace farlink
