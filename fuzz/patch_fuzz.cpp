// The options, the action operand, the overlay and the EXE all from the
// fuzzer:
//
//   byte 0        options: bit 0 --dry-run, bit 1 --backup
//   byte 1        n, the operand's length
//   2 .. n + 1    the action operand
//   2 bytes       m, little-endian, the overlay's length
//   m bytes       the overlay file
//   the rest      the EXE, saved as the file the operand names when it is one
//
// farlink runs whole. A failed run and a dry run must leave the EXE byte for
// byte as it was; a successful patch may change only the operand bytes of the
// overlay's stubs, and its backup must hold the EXE as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "action.h"
#include "farlink.h"
#include "fuzz_file.h"
#include "output.h"
#include "overlay.h"
#include "stub.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string scratch;

void removeScratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The process works in a scratch directory of its own, removed at exit.
  char dir[] = "/tmp/farlink-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
  scratch = dir;
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool dry_run = (data[0] & 1) != 0;
  const bool backup = (data[0] & 2) != 0;
  ++data;
  --size;
  const std::size_t n = data[0];
  if (size < 1 + n + 2) return 0;
  const std::string op(reinterpret_cast<const char*>(data + 1), n);
  const std::size_t m = data[1 + n] | std::size_t{data[2 + n]} << 8;
  const std::size_t rest = size - (3 + n);
  if (m > rest) return 0;
  const std::uint8_t* ovl_bytes = data + 3 + n;
  const std::string exe(reinterpret_cast<const char*>(ovl_bytes + m), rest - m);

  const auto action = farlink::matchAction(op);
  // Only plain names in this directory; ".." and the like stay untouched.
  const bool named = action && action->kind == farlink::ActionOperand::Kind::patch &&
                     action->exe_to_patch.find('/') == std::string::npos &&
                     action->exe_to_patch != "." && action->exe_to_patch != "..";
  const std::string exe_name = named ? action->exe_to_patch : "game.exe";
  const std::string backup_name = exe_name + ".orig";
  ::unlink("patch.idc");
  ::unlink(backup_name.c_str());
  {
    std::ofstream f(exe_name, std::ios::binary | std::ios::trunc);
    f.write(exe.data(), static_cast<std::streamsize>(exe.size()));
  }

  MemFile ovl(ovl_bytes, m);
  std::ostringstream out;
  std::vector<std::string> args{"farlink", ovl.path(), op};
  if (dry_run) args.push_back("-n");
  if (backup) args.push_back("--backup");
  common::Output output(out);
  // An operand such as "-C.." moves the process: every check below, and the
  // next input, is made where this one began.
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int status = farlink::run(args, output);
  check(here >= 0 && ::fchdir(here) == 0);
  ::close(here);
  check(status == 0 || status == 1);
  const std::string after = slurp(exe_name);
  check(after.size() == exe.size());

  if (status != 0 || !named || dry_run) {
    check(after == exe);
  } else {
    if (backup) check(slurp(backup_name) == exe);
    // Where the stubs lie: the overlay header as farlink read it.
    farlink::OvlHeader header{};
    if (m >= sizeof(farlink::MzHeader)) {
      const std::size_t at = static_cast<std::size_t>(ovl_bytes[8] | ovl_bytes[9] << 8) * 16;
      check(at + sizeof header <= m);
      std::copy(ovl_bytes + at, ovl_bytes + at + sizeof header, reinterpret_cast<char*>(&header));
    }
    const auto start = *farlink::readHexOperand(action->exe_offset) +
                       std::uint64_t{header.first_slot.value()} * farlink::SLOT_SIZE;
    const std::uint64_t end = start + header.jump_count.value() * farlink::SLOT_SIZE;
    for (std::size_t p = 0; p < exe.size(); ++p) {
      if (after[p] == exe[p]) continue;
      check(p >= start && p < end && (p - start) % farlink::SLOT_SIZE != 0);
    }
    for (std::uint64_t p = start; p < end; p += farlink::SLOT_SIZE) {
      check(static_cast<std::uint8_t>(after[p]) == farlink::JMP_FAR);
    }
  }
  ::unlink(exe_name.c_str());
  ::unlink(backup_name.c_str());
  return 0;
}
