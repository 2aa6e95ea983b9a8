#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <optional>

#include "files_windows.h"
#include "signals.h"
#include "stream.h"

namespace common {

namespace {

// The most one ReadFile or WriteFile is asked for.
constexpr DWORD MOST_AT_ONCE = static_cast<DWORD>(windows::MOST_PER_CALL);

// How long a try on a pipe that had no room or no data waits before the
// next, where nothing better can wait for it.
constexpr DWORD RETRY_MS = 1;

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Whether descriptor `fd` stands for a handle that the process has: the
// runtime gives a closed standard handle (none inherited, or an invalid one)
// no handle, or one the system does not know.
bool isOpen(int fd) {
  const HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || h == nullptr || h == reinterpret_cast<HANDLE>(-2)) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(h) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// Descriptor `fd` made the null device, read and written; false when it
// cannot be.
bool openNull(int fd) {
  const HANDLE h =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (opened < 0) {
    ::CloseHandle(h);
    return false;
  }
  if (opened == fd) return true;
  const bool moved = ::_dup2(opened, fd) == 0;
  ::_close(opened);
  return moved;
}

// The console's output code page before the run set it to UTF-8, put back
// at the run's end and by an abrupt end (the console outlives the process:
// the shell that started the tool reads it next).
UINT saved_code_page = 0;
std::optional<AbruptEndUndo> restore_on_abrupt_end;

void restoreCodePage(const void*) {
  if (saved_code_page != 0) ::SetConsoleOutputCP(saved_code_page);
  saved_code_page = 0;
}

}  // namespace

bool openStandardStreams() {
  bool output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isOpen(fd)) {
      if (fd == 1) output_open = false;
      if (!openNull(fd)) return false;
    }
    // Binary: the runtime would otherwise turn "\n" into "\r\n" on the way
    // out and end a read at a 0x1A byte on the way in.
    ::_setmode(fd, _O_BINARY);
  }
  DWORD mode = 0;
  if (output_open && ::GetConsoleMode(handleOf(1), &mode)) {
    const UINT before = ::GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
      saved_code_page = before;
      restore_on_abrupt_end.emplace(restoreCodePage, nullptr);
    }
  }
  return output_open;
}

void releaseStandardStreams() {
  const SignalHold hold;
  restoreCodePage(nullptr);
  restore_on_abrupt_end.reset();
}

std::size_t windows::readHandleWaiting(void* h, void* dst, std::size_t n, bool& failed) {
  auto* const p = static_cast<char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    const DWORD want = n - done < MOST_AT_ONCE ? static_cast<DWORD>(n - done) : MOST_AT_ONCE;
    DWORD got = 0;
    if (::ReadFile(h, p + done, want, &got, nullptr)) {
      // Nothing read is the end of a file, of a pipe's message or of a
      // console's input (Ctrl+Z).
      if (got == 0) break;
      done += got;
      continue;
    }
    const DWORD error = ::GetLastError();
    // A pipe whose writers are all gone is at its end, as on POSIX.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
    // A PIPE_NOWAIT pipe with no data yet.
    if (error == ERROR_NO_DATA) {
      ::Sleep(RETRY_MS);
      continue;
    }
    failed = true;
    break;
  }
  return done;
}

std::size_t readWaiting(int fd, void* dst, std::size_t n, bool& failed) {
  return windows::readHandleWaiting(handleOf(fd), dst, n, failed);
}

bool writeWaiting(int fd, const void* src, std::size_t n) {
  const HANDLE h = handleOf(fd);
  const auto* const p = static_cast<const char*>(src);
  for (std::size_t done = 0; done < n;) {
    const DWORD want = n - done < MOST_AT_ONCE ? static_cast<DWORD>(n - done) : MOST_AT_ONCE;
    DWORD wrote = 0;
    // A failure is lost output: a full disk, a closed pipe (ERROR_NO_DATA,
    // ERROR_BROKEN_PIPE), an invalid handle.
    if (!::WriteFile(h, p + done, want, &wrote, nullptr)) return false;
    // A PIPE_NOWAIT pipe that is full takes nothing and says so by the
    // count alone.
    if (wrote == 0) ::Sleep(RETRY_MS);
    done += wrote;
  }
  return true;
}

}  // namespace common
