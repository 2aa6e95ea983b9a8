// The process side of the Windows build, on a stand-in for a tool
// (hold_probe.cpp): Ctrl+C and Ctrl+Break as signals_windows.cpp takes them
// (sent while the probe holds, while it does not, and while its undo takes a
// hold of its own), the standard streams in binary mode, a closed standard
// output at start, and the console's code page set to UTF-8 for the run and
// put back at its end (stream_windows.cpp). Each case checks the probe's
// whole output, its status (0xC000013A, Windows' end by Ctrl+C, where an
// event ends it) and that it ended within a bound: a deadlock fails the case
// instead of hanging the suite. A plain program: one line per failure, then
// "ok" and status 0, or "failed" and status 1.
//
// Run as: process_test PROBE.exe [FARLINK.exe EXAMPLES_DIR]
// With farlink and the examples directory, also farlink's command line
// (wmain: a lone surrogate, the program's name as given) and Ctrl+C sent
// during patch runs, the table's write among them.
//
// Wine (8) delivers Ctrl+C only, to every process of a console, and its
// console made without a terminal has no code page: there the Ctrl+Break
// and code-page cases say they are skipped. Ctrl+C is sent to the console this
// program makes for itself, shared with the probe alone.
#include <windows.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

// Longer than any run of the probe, even under wine on a loaded machine.
constexpr DWORD DEADLINE_MS = 20000;
// How long the probe is watched, after the event, for not ending.
constexpr DWORD STILL_HOLDING_MS = 500;
constexpr DWORD CONTROL_C_EXIT_STATUS = 0xC000013A;

int failures = 0;

void fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
  ++failures;
}

bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string shown(const std::string& bytes) {
  std::string s;
  for (const unsigned char c : bytes) {
    if (c == '\n') {
      s += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

// Reads what `h` gives until its end.
std::string readAll(HANDLE h) {
  std::string got;
  char buf[256];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  return got;
}

// The whole of the file `path`; empty where it cannot be read.
std::string fileBytes(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string bytes = readAll(h);
  ::CloseHandle(h);
  return bytes;
}

// The names in the directory `dir`, in the order the system lists them,
// each followed by a blank.
std::string namesIn(const std::wstring& dir) {
  std::string names;
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    for (const wchar_t c : name) names += c < 0x80 ? static_cast<char>(c) : '?';
    names += ' ';
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return names;
}

// Removes every file in `dir` but those named in `keep`.
void clearDirectory(const std::wstring& dir, std::initializer_list<std::wstring_view> keep) {
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    bool kept = false;
    for (const auto name : keep) kept = kept || name == found.cFileName;
    if (!kept) ::DeleteFileW((dir + L"\\" + found.cFileName).c_str());
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
}

// A fresh directory of this run's own under the temporary directory, emptied
// of what an earlier run of the same process number left.
std::wstring freshDirectory() {
  wchar_t temp[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring dir =
      std::wstring(temp) + L"farlink-process-test-" + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(dir.c_str(), nullptr);
  clearDirectory(dir, {});
  return dir;
}

// The absolute form of `path`, taken while this process is in the
// directory it was started in (under wine, "/a/b" is "Z:\\a\\b").
std::wstring absolute(const std::wstring& path) {
  wchar_t full[32768];
  const DWORD n = ::GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  return n == 0 || n >= 32768 ? path : std::wstring(full, n);
}

// Where the probe's standard output goes.
enum class Out { pipe, console, closed };

// The probe, running, with its standard input a pipe of this process's and
// its standard output and error each a pipe (or the console, or nothing).
struct Probe {
  PROCESS_INFORMATION pi{};
  HANDLE in = nullptr;   // written: the probe's standard input
  HANDLE out = nullptr;  // read: its standard output (a pipe)
  HANDLE err = nullptr;  // read: its standard error
  std::string got;

  Probe(const std::wstring& exe, const std::wstring& mode, DWORD flags, Out where = Out::pipe)
      : Probe(exe, L"\"" + exe + L"\" " + mode, flags, where, L"") {}

  // `exe` started with the command line `line` in the directory `dir`
  // (empty: this one's).
  Probe(const std::wstring& exe, std::wstring line, DWORD flags, Out where,
        const std::wstring& dir) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    HANDLE child_err = nullptr;
    ::CreatePipe(&child_in, &in, &inherit, 0);
    ::CreatePipe(&err, &child_err, &inherit, 0);
    if (where == Out::pipe) {
      ::CreatePipe(&out, &child_out, &inherit, 0);
    } else if (where == Out::console) {
      child_out =
          ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    }
    for (HANDLE own : {in, out, err}) {
      if (own != nullptr) ::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = child_err;
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      fail("a process could not be started, error " + std::to_string(::GetLastError()));
    }
    for (HANDLE theirs : {child_in, child_out, child_err}) {
      if (theirs != nullptr && theirs != INVALID_HANDLE_VALUE) ::CloseHandle(theirs);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (pi.hProcess != nullptr) {
      ::TerminateProcess(pi.hProcess, 1);
      ::CloseHandle(pi.hProcess);
      ::CloseHandle(pi.hThread);
    }
    for (HANDLE own : {in, out, err}) {
      if (own != nullptr) ::CloseHandle(own);
    }
  }

  // Reads until the output ends with `line` (its line feed included);
  // false when the output ends first.
  bool readUntil(const std::string& line) {
    while (got.size() < line.size() ||
           got.compare(got.size() - line.size(), line.size(), line) != 0) {
      char c;
      DWORD n = 0;
      if (!::ReadFile(out, &c, 1, &n, nullptr) || n == 0) return false;
      got += c;
    }
    return true;
  }
  // What the output holds so far, read without waiting for more.
  std::string soFar() {
    DWORD ready = 0;
    while (::PeekNamedPipe(out, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
      char c;
      DWORD n = 0;
      if (!::ReadFile(out, &c, 1, &n, nullptr) || n == 0) break;
      got += c;
    }
    return got;
  }
  void send(const std::string& bytes) {
    DWORD n = 0;
    ::WriteFile(in, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  }
  void closeInput() {
    ::CloseHandle(in);
    in = nullptr;
  }
  bool endsWithin(DWORD ms) { return ::WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  DWORD status() {
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  // Waits for the end (a deadlock is a failure), then checks the whole
  // output and the status.
  void expectEnd(const std::string& name, const std::string& expected, DWORD expected_status) {
    if (!endsWithin(DEADLINE_MS)) {
      fail(name + ": still running after " + std::to_string(DEADLINE_MS) + " ms (a deadlock)");
      return;
    }
    if (out != nullptr) got += readAll(out);
    if (got != expected) {
      fail(name + ": output \"" + shown(got) + "\", expected \"" + shown(expected) + "\"");
    }
    if (status() != expected_status) {
      fail(name + ": status " + hex(status()) + ", expected " + hex(expected_status));
    }
  }
};

// The probe in `mode` (in a process group of its own for Ctrl+Break), sent
// `event` once it says `first`; where `held`, it must not end before it is
// told to go on.
void interrupted(const std::wstring& exe, const std::string& name, const std::wstring& mode,
                 DWORD event, const std::string& first, bool held, const std::string& expected) {
  Probe probe(exe, mode, event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0);
  if (!probe.readUntil(first)) {
    fail(name + ": no \"" + shown(first) + "\", output \"" + shown(probe.got) + "\"");
    return;
  }
  // Ctrl+C cannot be sent to one group: it goes to every process of this
  // console, this one included, which lets it pass.
  if (!::GenerateConsoleCtrlEvent(event, event == CTRL_BREAK_EVENT ? probe.pi.dwProcessId : 0)) {
    if (event == CTRL_BREAK_EVENT && underWine()) {
      std::printf("skipped: %s (wine sends no Ctrl+Break)\n", name.c_str());
      return;
    }
    fail(name + ": GenerateConsoleCtrlEvent failed, error " + std::to_string(::GetLastError()));
    return;
  }
  if (held) {
    if (probe.endsWithin(STILL_HOLDING_MS)) fail(name + ": ended inside the hold");
    probe.send("\n");
  }
  probe.expectEnd(name, expected, CONTROL_C_EXIT_STATUS);
}

// farlink itself. Its command line as Windows hands it over: a lone
// surrogate in an operand reaches the run (WTF-8) and the failure line shows
// its three bytes as escapes; the Syntax line
// names the program as it was given, not as the system found it.
void commandLine(const std::wstring& farlink) {
  {
    Probe run(farlink, L"farlink \xd800.ovl", 0, Out::pipe, L"");
    run.expectEnd("a lone surrogate", "Unable to open OVL file \\xed\\xa0\\x80.ovl\n", 1);
  }
  {
    Probe run(farlink, L"fl", 0, Out::pipe, L"");
    run.expectEnd("the program's name as given",
                  "Syntax: fl overlay_file [exe_to_patch,exe_offset,segment_value]\n", 1);
  }
}

// Ctrl+C sent at moments spread over a run that patches the example EXE:
// from its first line of output (by then its handler is in place) on, after
// a wait that grows a round at a time from nothing to a little past the
// time a whole run takes from there, so that some rounds meet the table's
// write (the journal
// committed, the table written and flushed, the journal removed, all under
// one hold). Whatever the moment, the run ends within the bound (no
// deadlock), with status 0 or 0xC000013A; its output is the start of a whole
// run's; the EXE is whole, as it was or as patched (patched where the event
// came during the write, which it waited for); and nothing but the two
// files is left in the directory (no journal, no temporary file).
void interruptedPatch(const std::wstring& farlink, const std::wstring& examples) {
  const std::string ovl = fileBytes(examples + L"\\game.ovl");
  const std::string before = fileBytes(examples + L"\\game.exe");
  if (ovl.empty() || before.empty()) {
    fail("the example files cannot be read in " + std::string(examples.begin(), examples.end()));
    return;
  }
  const std::wstring dir = freshDirectory();
  const std::wstring exe = dir + L"\\game.exe";
  const auto put = [&](const std::wstring& path, const std::string& bytes) {
    const HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
  };
  put(dir + L"\\game.ovl", ovl);
  const std::wstring line = L"farlink game.ovl game.exe,1a2,f000";

  // A whole run: what each interrupted one is held to, and how long it
  // goes on after its first line.
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  const auto microseconds = [&](const LARGE_INTEGER& from) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return (now.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart;
  };
  put(exe, before);
  std::string whole;
  LONGLONG span = 0;
  {
    Probe run(farlink, line, 0, Out::pipe, dir);
    run.readUntil("[");
    LARGE_INTEGER first;
    ::QueryPerformanceCounter(&first);
    run.endsWithin(DEADLINE_MS);
    span = microseconds(first);
    whole = run.got + readAll(run.out);
    if (run.status() != 0) fail("the whole patch run: status " + hex(run.status()));
  }
  const std::string after = fileBytes(exe);
  if (after == before) fail("the whole patch run left the EXE as it was");

  // The waits cover the run's span and a fifth more.
  constexpr int ROUNDS = 80;
  const LONGLONG step = span * 6 / 5 / ROUNDS + 1;
  int ended = 0;
  int ended_patched = 0;
  constexpr int WINE_HANGS_TOLERATED = 2;
  int wine_hangs = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    put(exe, before);
    const std::string name = "Ctrl+C " + std::to_string(round * step) + " us into a patch";
    Probe run(farlink, line, 0, Out::pipe, dir);
    run.readUntil("[");
    LARGE_INTEGER from;
    ::QueryPerformanceCounter(&from);
    while (microseconds(from) < round * step) {
    }
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!run.endsWithin(DEADLINE_MS)) {
      const std::string what = name + ": still running after " + std::to_string(DEADLINE_MS) +
                               " ms, output \"" + shown(run.soFar()) + "\"";
      // Wine's own end of a process can hang: where the run's thread is
      // ended inside the C library's malloc, which wine's code below the
      // process takes, the thread that ends the process waits for its lock
      // for good (seen in about one round in 1500 under load). A deadlock
      // of the hold's would hang every round that meets a hold, a third of
      // them; so a round or two are told, not failed, under wine alone.
      if (underWine() && ++wine_hangs <= WINE_HANGS_TOLERATED) {
        std::printf("wine hung ending a process: %s\n", what.c_str());
      } else {
        fail(what + " (a deadlock)");
      }
      continue;
    }
    const std::string got = run.got + readAll(run.out);
    const DWORD status = run.status();
    const std::string bytes = fileBytes(exe);
    // Before its handler is in place a run ends as the system's default
    // handler ends it: with 0xC000013A on Windows, with 0 under wine.
    const bool before_start_up = status == 0 && got.empty() && underWine();
    if (status == CONTROL_C_EXIT_STATUS || before_start_up) {
      ++ended;
      ended_patched += bytes == after ? 1 : 0;
    } else if (status != 0) {
      fail(name + ": status " + hex(status));
    }
    if (got.size() > whole.size() || whole.compare(0, got.size(), got) != 0 ||
        (status == 0 && !before_start_up && got != whole)) {
      fail(name + ": output \"" + shown(got) + "\"");
    }
    if (bytes != after && (bytes != before || (status == 0 && !before_start_up))) {
      fail(name + ": status " + hex(status) + ", the EXE " +
           (bytes == before ? "as it was" : "torn"));
    }
    if (const std::string names = namesIn(dir);
        names != "game.exe game.ovl " && names != "game.ovl game.exe ") {
      fail(name + ": the directory holds " + names);
      // Cleared, so that each round is judged on its own.
      clearDirectory(dir, {L"game.exe", L"game.ovl"});
    }
  }
  std::printf(
      "Ctrl+C during a patch: %d of %d runs ended by it, %d of them with the EXE "
      "patched; a whole run %lld us from its first line\n",
      ended, ROUNDS, ended_patched, span);
  ::DeleteFileW(exe.c_str());
  ::DeleteFileW((dir + L"\\game.ovl").c_str());
  ::RemoveDirectoryW(dir.c_str());
}

BOOL WINAPI letPass(DWORD event) {
  return event == CTRL_C_EVENT ? TRUE : FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4) {
    std::printf("Syntax: process_test PROBE.exe [FARLINK.exe EXAMPLES_DIR]\n");
    return 1;
  }
  const std::wstring exe = absolute(argv[1]);
  // A console of this program's own, which the probes share and no other
  // process does: Ctrl+C goes to all of a console's processes. Its own
  // standard handles stay what they were (the runner's pipe).
  const HANDLE std_in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE std_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE std_err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::FreeConsole();
  if (!::AllocConsole()) fail("no console could be made");
  ::SetStdHandle(STD_INPUT_HANDLE, std_in);
  ::SetStdHandle(STD_OUTPUT_HANDLE, std_out);
  ::SetStdHandle(STD_ERROR_HANDLE, std_err);
  ::SetConsoleCtrlHandler(letPass, TRUE);

  // Inside the hold an event waits for the hold's end; then the undo runs
  // (its own nested hold does not wait) and the run goes no further.
  interrupted(exe, "Ctrl+C in a hold", L"hold", CTRL_C_EVENT, "held\n", true,
              "held\nreleased\nundo\n");
  interrupted(exe, "Ctrl+Break in a hold", L"hold", CTRL_BREAK_EVENT, "held\n", true,
              "held\nreleased\nundo\n");
  // Outside a hold the undo runs at once.
  interrupted(exe, "Ctrl+C outside a hold", L"nohold", CTRL_C_EVENT, "ready\n", false,
              "ready\nundo\n");

  {
    // Binary both ways: no CR added, none taken away, and 0x1A ends
    // nothing.
    const std::string bytes = std::string("a\r\nb\n\x1a") + '\0' + "c\r";
    Probe probe(exe, L"echo", 0);
    probe.send(bytes);
    probe.closeInput();
    probe.expectEnd("binary streams", bytes, 0);
  }
  {
    Probe probe(exe, L"streams", 0);
    probe.expectEnd("open standard output", "x\n", 11);
  }
  {
    // No standard output at start: the run knows, and its writes to
    // descriptor 1 go to the null device, never to another file.
    Probe probe(exe, L"streams", 0, Out::closed);
    probe.expectEnd("closed standard output", "", 10);
    const std::string err = readAll(probe.err);
    if (err != "x\n") fail("closed standard output: error \"" + shown(err) + "\"");
  }
  // A console's code page is UTF-8 for the run and as it was after it; a
  // pipe's is no console's, and nothing is changed for it. Wine's console
  // made without a terminal has no code page at all.
  if (!::SetConsoleOutputCP(437)) {
    if (underWine()) {
      std::printf("skipped: the console's code page (wine's console here has none)\n");
    } else {
      fail("the console's code page could not be set, error " + std::to_string(::GetLastError()));
    }
  } else {
    const auto codePage = [&](Out where) {
      Probe probe(exe, L"codepage", 0, where);
      probe.expectEnd("code page", where == Out::pipe ? "w\xc3\xb6rld\n" : "", 0);
      return readAll(probe.err);
    };
    if (const auto cp = codePage(Out::console); cp != "65001\n") {
      fail("code page on a console: \"" + shown(cp) + "\", expected \"65001\\n\"");
    }
    if (::GetConsoleOutputCP() != 437) {
      fail("code page after the run: " + std::to_string(::GetConsoleOutputCP()) + ", not 437");
    }
    if (const auto cp = codePage(Out::pipe); cp != "437\n") {
      fail("code page on a pipe: \"" + shown(cp) + "\", expected \"437\\n\"");
    }
  }

  if (argc == 4) {
    commandLine(absolute(argv[2]));
    interruptedPatch(absolute(argv[2]), absolute(argv[3]));
  }

  std::printf("%s\n", failures == 0 ? "ok" : "failed");
  return failures == 0 ? 0 : 1;
}
