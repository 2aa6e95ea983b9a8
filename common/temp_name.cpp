#include "temp_name.h"

#include "file.h"

namespace common {

std::string tempName(const std::string& path, const std::string& prefix, std::uint64_t (*seed)()) {
  static std::uint64_t state = 0;
  if (state == 0) state = seed() ^ 0x9e3779b97f4a7c15u;
  // xorshift64: different on every call, from a seed that differs per run.
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string name = prefix + "00000000.tmp";
  for (std::size_t i = 0; i < 8; ++i) name[prefix.size() + i] = DIGITS[(state >> (4 * i)) & 0xf];
  return beside(path, name);
}

}  // namespace common
