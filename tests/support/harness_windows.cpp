// The harness's Windows side: processes by CreateProcessW, with the command
// line quoted as the C runtime splits it; temporary directories of random
// names; a file's identity from GetFileInformationByHandle; sparse memory by
// VirtualAlloc. The tools are reached through the paths the build gives
// them, which under wine lie on the drive Z: that maps the host's /.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/harness.h"
#include "wide.h"

namespace harness {

namespace {

// `text` (WTF-8) as UTF-16 for the API; a test's own strings always convert.
std::wstring wide(std::string_view text) {
  const std::optional<std::u16string> units = common::utf16FromWtf8(text);
  if (!units) throw std::runtime_error("not WTF-8: " + std::string(text));
  return {units->begin(), units->end()};
}

// `arg` as one word of a command line that CommandLineToArgvW and the C
// runtime split back into `arg`: quoted when it is empty or holds a blank
// or a quote; inside the quotes a run of backslashes is doubled where a
// quote or the closing quote follows it, and a quote is escaped.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = 2 * backslashes + 1;
    q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

// A handle that a child inherits, on `path`, for reading or writing.
HANDLE inheritable(const std::wstring& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE h =
      ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a child's stream");
  return h;
}

// The status of a process ended by kill(): a SIGKILL's on POSIX.
constexpr UINT KILLED = 128 + 9;

}  // namespace

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "farlink-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    const fs::path p = fs::temp_directory_path() / name;
    if (::CreateDirectoryW(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary directory");
}

Child::Child(const fs::path& cwd, const std::string& binary, const std::vector<std::string>& args,
             const std::string& argv0) {
  std::wstring line = quoted(wide(argv0.empty() ? binary : argv0));
  for (const auto& a : args) line += L" " + quoted(wide(a));
  // Output goes to files in a directory of its own, as on POSIX.
  const HANDLE in = inheritable(L"NUL", false);
  const HANDLE out = inheritable((capture_ / "stdout").wstring(), true);
  const HANDLE err = inheritable((capture_ / "stderr").wstring(), true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring application = wide(binary);
  const std::wstring dir = fs::absolute(cwd).wstring();
  // Tried again for a while: a program that has just been written may be
  // held for a moment by another (a virus scanner on Windows; under wine, a
  // busy server has been seen to refuse a start now and then).
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 20 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(100);
    started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               dir.c_str(), &si, &pi);
    if (!started) error = ::GetLastError();
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) {
    throw std::runtime_error("cannot start " + binary + " (error " + std::to_string(error) + ")");
  }
  thread_ = pi.hThread;
  process_ = pi.hProcess;
  pid_ = static_cast<int>(pi.dwProcessId);
}

Child::~Child() {
  if (process_ != nullptr) finish();
}

void Child::kill() {
  if (process_ != nullptr) ::TerminateProcess(process_, KILLED);
}

void Child::suspend() {
  if (thread_ != nullptr) ::SuspendThread(thread_);
}

void Child::resume() {
  if (thread_ != nullptr) ::ResumeThread(thread_);
}

Result Child::finish() {
  const HANDLE h = process_;
  ::WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(h, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  const long peak = ::K32GetProcessMemoryInfo(h, &memory, sizeof memory)
                        ? static_cast<long>(memory.PeakWorkingSetSize / 1024)
                        : 0;
  ::CloseHandle(h);
  ::CloseHandle(thread_);
  process_ = nullptr;
  thread_ = nullptr;
  pid_ = -1;
  return {static_cast<int>(code), readFile(capture_ / "stdout"), readFile(capture_ / "stderr"),
          peak};
}

FileIdentity fileIdentity(const fs::path& path) {
  // Opened for its attributes alone, so that a file that others hold open
  // still gives its identity; FILE_FLAG_BACKUP_SEMANTICS opens a directory
  // too. A 128-bit file id (ReFS) has its halves folded by XOR; on NTFS the
  // upper half is zero and the fold is the 64-bit index.
  const HANDLE h = ::CreateFileW(fs::absolute(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info);
  std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  FILE_ID_INFO id{};
  if (read && ::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    index = low ^ high;
  }
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  EXPECT_TRUE(read) << path;
  return {info.dwVolumeSerialNumber, index};
}

bool nameFits(std::string_view name) {
  if (!common::utf16FromWtf8(name)) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return name.empty() || (name.back() != '.' && name.back() != ' ');
}

const std::size_t LONG_ARGUMENT = 30000;

bool canPlantSymlinks() {
  return false;
}

SparseBuffer::SparseBuffer(std::uint64_t size, std::uint64_t touched_from) : size_(size) {
  // The whole range reserved, and only the pages from `touched_from` on
  // committed: committed memory counts against the page file at once.
  void* base = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (base == nullptr) throw std::runtime_error("VirtualAlloc failed");
  data_ = static_cast<std::uint8_t*>(base);
  const std::uint64_t page = touched_from & ~std::uint64_t{0xffff};
  if (::VirtualAlloc(data_ + page, size - page, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    ::VirtualFree(base, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualAlloc failed");
  }
}

SparseBuffer::~SparseBuffer() {
  ::VirtualFree(data_, 0, MEM_RELEASE);
}

std::string toolMissing(const std::string& path) {
  if (!fs::exists(path)) return path + " is not installed";
  return {};
}

}  // namespace harness
