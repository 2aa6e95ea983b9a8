// What farlink promises of files on Windows, run end to end on the .exe:
// the names Windows keeps for devices, the journal named by the volume's
// serial number and the file's index and judged by its ACL, other programs' handles, patch.idc that
// cannot be replaced, and the DACLs of the files farlink makes. Each run compares the whole output,
// the status, an empty standard error and the files.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "overlay/fixture.h"
#include "support/harness.h"

namespace {

using fixture::exeAfter;
using fixture::exeBefore;
using fixture::LISTING;
using fixture::Overlay;
using fixture::PROGRESS;
using fixture::REPORT;
using fixture::SLOTS;
using harness::expectRun;
using harness::Files;
using Workspace = fixture::OverlayWorkspace;

// An open handle on a file, closed at the end of scope.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD flags = 0)
      : h(CreateFileW(path.wstring().c_str(), access, share, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | flags, nullptr)) {
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the tests run under wine, which does not keep every promise of
// Windows' own (CONTRIBUTING.md lists them): there a test of one skips.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The journal of an interrupted patch of the default EXE in `ws`, and its
// name, from the EXE's volume serial number and file index as the harness
// reads them through the API.
std::string journalOf(const Workspace& ws) {
  return fixture::journalOf(ws.dir / "game.exe");
}
std::string journalName(const Workspace& ws) {
  return fixture::journalName(fixture::identityOf(ws.dir / "game.exe"));
}

// Gives `path` the DACL of the SDDL text `sddl` (protected, so that nothing
// is inherited besides), or a NULL DACL for "".
void setDacl(const std::filesystem::path& path, const std::wstring& sddl) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!sddl.empty()) {
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  }
  std::wstring name = path.wstring();
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  if (sd != nullptr) LocalFree(sd);
}

// The DACL of `path` as SDDL text, inheritance flags and all.
std::wstring daclOf(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring name = path.wstring();
  EXPECT_EQ(GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  std::wstring result;
  if (sd != nullptr && ConvertSecurityDescriptorToStringSecurityDescriptorW(
                           sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  if (sd != nullptr) LocalFree(sd);
  return result;
}

// The SDDL text `sddl` as daclOf() would read it back from a file given it.
std::wstring normalized(const std::wstring& sddl) {
  if (sddl.empty()) return L"D:NO_ACCESS_CONTROL";
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &sd, nullptr));
  LPWSTR text = nullptr;
  std::wstring result;
  if (sd != nullptr && ConvertSecurityDescriptorToStringSecurityDescriptorW(
                           sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  if (sd != nullptr) LocalFree(sd);
  return result;
}

// Whether the DACL of `path`, as the file system keeps it, lets anyone but
// the file's owner, SYSTEM and Administrators write the file (a NULL DACL
// lets everyone), by the trust rule's own reading: what a case must still
// see before it expects farlink to refuse the file, or to trust it. Wine on
// a volume without extended attributes keeps a DACL only as far as the
// mode bits tell it, and reads back one that may grant more or less.
bool othersMayWrite(const std::filesystem::path& path) {
  constexpr DWORD WRITES = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                           GENERIC_WRITE | GENERIC_ALL;
  DWORD size = 0;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::wstring name = path.wstring();
  GetFileSecurityW(name.c_str(), what, nullptr, 0, &size);
  std::vector<unsigned char> sd(size);
  if (!GetFileSecurityW(name.c_str(), what, sd.data(), size, &size)) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted)) {
    return false;
  }
  if (!present || dacl == nullptr) return true;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    if (!GetAce(dacl, k, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      continue;
    }
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & WRITES) != 0 && !EqualSid(sid, owner) &&
        !IsWellKnownSid(sid, WinLocalSystemSid) &&
        !IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      return true;
    }
  }
  return false;
}

// The token user's SID as SDDL text.
std::wstring meAsSddl() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  LPWSTR text = nullptr;
  EXPECT_TRUE(
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// A name Windows keeps for a device, with any extension, or one ending in a
// dot or a blank (which Windows would open as another name), is refused as
// no file the run can open; names that only begin like a device's are
// plain names, here of no file.
TEST(WindowsFiles, ReservedAndTrailingNamesAreRefused) {
  Workspace ws(Overlay{}, exeBefore());
  const auto progress = [](const std::string& name) {
    return "Patching file " + name + " at offset 0x1ac, table len = 0xa - end at 0x1b6\n";
  };
  for (const std::string name : {"NUL", "nul.exe", "CON", "con.txt", "Aux.exe", "PRN", "COM1",
                                 "com9.exe", "LPT1.exe", "lpt9", "game.exe.", "NUL.tar.gz"}) {
    SCOPED_TRACE(name);
    expectRun(
        ws.farlink({name + ",1a2,f000"}), 1,
        REPORT + LISTING + progress(name) + "Error opening file for patching: " + name + "\n");
  }
  for (const std::string name : {"CONSOLE.exe", "nul_game.exe", "COM10", "LPT.exe", "game.exe.a"}) {
    SCOPED_TRACE(name);
    expectRun(
        ws.farlink({name + ",1a2,f000"}), 1,
        REPORT + LISTING + progress(name) + "Unable to open file for patching: " + name + "\n");
  }
  // A drive-relative name, and one with either separator, have a directory
  // part: neither form matches them.
  for (const std::string operand :
       {"C:game.exe,1a2,f000", "sub\\game.exe,1a2,f000", "sub/game.exe,1a2,f000"}) {
    SCOPED_TRACE(operand);
    expectRun(ws.farlink({operand}), 1,
              REPORT + LISTING + "Unrecognized argument: " + operand + "\n");
  }
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeBefore()}}));
}

// A torn table and its journal, named from the EXE's volume serial number
// and file index: the next run puts the table back, then patches.
TEST(WindowsFiles, TornTableIsRolledBackByItsJournal) {
  Workspace ws(Overlay{}, fixture::tornExe());
  const std::string name = journalName(ws);
  ASSERT_EQ(name.size(), std::string(".farlink-0123456789abcdef-0123456789abcdef.jnl").size());
  ws.write(name, journalOf(ws));
  expectRun(ws.farlink({"game.exe,1a2,f000"}), 0,
            REPORT + LISTING + PROGRESS + "Rolled back an interrupted patch of game.exe\n" + SLOTS);
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
}

// The trust rule on a journal's DACL: a write right for anyone but its
// owner, SYSTEM and Administrators, or a NULL DACL, refuses it with one
// line, in a dry run too, and both files stay as they are; reading rights,
// an inherit-only ACE, a denied write and the trusted accounts' writes let
// it roll back. On Windows each DACL reads back as set; under wine a case
// whose DACL no longer is of its kind when read back (wine keeps a DACL
// only as far as a file's mode bits go) is shown on Windows only, and told.
TEST(WindowsFiles, JournalJudgedByItsAcl) {
  const std::wstring owner = L"(A;;FA;;;" + meAsSddl() + L")";
  struct Case {
    const char* what;
    std::wstring sddl;  // "" for a NULL DACL
    bool trusted;
    // False where wine, which keeps a DACL only as far as a file's mode bits
    // go, turns the DACL into a read-only file: the rollback then cannot
    // remove the journal, and the case is shown on Windows only.
    bool under_wine = true;
  };
  const std::vector<Case> cases = {
      {"everyone may write data", L"D:P" + owner + L"(A;;0x2;;;WD)", false},
      {"users may append", L"D:P" + owner + L"(A;;0x4;;;BU)", false},
      {"everyone may append", L"D:P" + owner + L"(A;;0x4;;;WD)", false},
      {"everyone may change the DACL", L"D:P" + owner + L"(A;;WD;;;WD)", false},
      {"users may change the DACL", L"D:P" + owner + L"(A;;WD;;;BU)", false},
      {"everyone may take it over", L"D:P" + owner + L"(A;;WO;;;WD)", false},
      {"users may take it over", L"D:P" + owner + L"(A;;WO;;;BU)", false},
      {"everyone may delete it", L"D:P" + owner + L"(A;;SD;;;WD)", false},
      {"everyone, generic write", L"D:P" + owner + L"(A;;GW;;;WD)", false},
      {"everyone, generic all", L"D:P" + owner + L"(A;;GA;;;WD)", false},
      {"a NULL DACL", L"", false},
      {"owner alone", L"D:P" + owner, true},
      {"everyone may read", L"D:P" + owner + L"(A;;FR;;;WD)", true},
      {"SYSTEM and Administrators write", L"D:P" + owner + L"(A;;FA;;;SY)(A;;FA;;;BA)", true},
      {"everyone reads, SYSTEM and Administrators write",
       L"D:P" + owner + L"(A;;FR;;;WD)(A;;FA;;;SY)(A;;FA;;;BA)", true},
      {"an inherit-only write", L"D:P" + owner + L"(A;OIIO;FA;;;WD)", true},
      {"a denied write", L"D:P(D;;FW;;;WD)" + owner, true, false},
  };
  std::vector<std::string> not_shown;
  std::size_t refusals_shown = 0;
  for (const Case& c : cases) {
    for (const bool dry : {false, true}) {
      // A trusted journal is applied: one run shows it.
      if (c.trusted && dry) continue;
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
      Workspace ws(Overlay{}, fixture::tornExe());
      const std::string name = journalName(ws);
      const std::string journal = journalOf(ws);
      ws.write(name, journal);
      setDacl(ws.dir / name, c.sddl);
      if (underWine()) {
        if (!c.under_wine || othersMayWrite(ws.dir / name) == c.trusted) {
          if (!dry) not_shown.push_back(c.what);
          continue;
        }
      } else {
        EXPECT_EQ(daclOf(ws.dir / name), normalized(c.sddl));
      }
      std::vector<std::string> args{"game.exe,1a2,f000"};
      if (dry) args.insert(args.begin(), "-n");
      if (c.trusted) {
        expectRun(
            ws.farlink(args), 0,
            REPORT + LISTING + PROGRESS + "Rolled back an interrupted patch of game.exe\n" + SLOTS);
        EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeAfter()}}));
      } else {
        ++refusals_shown;
        expectRun(ws.farlink(args), 1,
                  REPORT + LISTING + (dry ? fixture::DRY_PROGRESS : PROGRESS) + "Journal " + name +
                      " is not this user's own, left as it is\n");
        setDacl(ws.dir / name, L"D:P" + owner);
        EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()},
                                     {"game.exe", fixture::tornExe()},
                                     {name, journal}}));
      }
    }
  }
  ASSERT_GT(refusals_shown, 0u) << "no refusing DACL was kept as it was set";
  for (const std::string& what : not_shown) {
    std::cout << "not shown here (the DACL read back is of another kind): " << what << "\n";
  }
}

// A journal that is a reparse point (a symbolic link to a whole journal) is
// never followed: refused.
TEST(WindowsFiles, JournalThatIsALinkIsRefused) {
  Workspace ws(Overlay{}, fixture::tornExe());
  const std::string name = journalName(ws);
  ws.write("real.jnl", journalOf(ws));
  if (!CreateSymbolicLinkW((ws.dir / name).wstring().c_str(),
                           (ws.dir / "real.jnl").wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW((ws.dir / name).wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Wine says it made the link, and makes none.
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  expectRun(
      ws.farlink({"game.exe,1a2,f000"}), 1,
      REPORT + LISTING + PROGRESS + "Journal " + name + " is not this user's own, left as it is\n");
  EXPECT_EQ(ws.read("game.exe"), fixture::tornExe());
}

// Another program that holds the EXE open without letting it be written (a
// scanner, a debugger) is waited for up to a second, then the run fails as
// for any EXE it cannot open, the EXE as it was.
TEST(WindowsFiles, ExeHeldWithoutWriteSharingCannotBeOpened) {
  Workspace ws(Overlay{}, exeBefore());
  {
    Handle holder(ws.dir / "game.exe", GENERIC_READ, FILE_SHARE_READ);
    const ULONGLONG started = GetTickCount64();
    expectRun(ws.farlink({"game.exe,1a2,f000"}), 1,
              REPORT + LISTING + PROGRESS + "Error opening file for patching: game.exe\n");
    EXPECT_GE(GetTickCount64() - started, 1000u);
  }
  EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"game.exe", exeBefore()}}));
}

// A patch.idc that is read-only, or held open by another program without
// letting it be deleted, cannot be replaced: the dry run foresees it with
// the real run's line, and both leave it as it was.
TEST(WindowsFiles, PatchIdcThatCannotBeReplacedFailsTheDryRunToo) {
  const std::string old_script = "old script\n";
  const std::string idc_fails = "Unable to write patch.idc\n";
  {
    Workspace ws;
    ws.write("patch.idc", old_script);
    ASSERT_TRUE(
        SetFileAttributesW((ws.dir / "patch.idc").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    expectRun(ws.farlink({"-n", "idc,1a2,f000"}), 1, REPORT + LISTING + idc_fails);
    expectRun(ws.farlink({"idc,1a2,f000"}), 1, REPORT + LISTING + fixture::IDC_LINE + idc_fails);
    SetFileAttributesW((ws.dir / "patch.idc").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", old_script}}));
  }
  {
    Workspace ws;
    ws.write("patch.idc", old_script);
    {
      Handle holder(ws.dir / "patch.idc", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
      expectRun(ws.farlink({"-n", "idc,1a2,f000"}), 1, REPORT + LISTING + idc_fails);
      expectRun(ws.farlink({"idc,1a2,f000"}), 1, REPORT + LISTING + fixture::IDC_LINE + idc_fails);
    }
    EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", old_script}}));
    // Let go, it is replaced, byte for byte the script: no CR in it.
    expectRun(ws.farlink({"idc,1a2,f000"}), 0, REPORT + LISTING + fixture::IDC_LINE);
    EXPECT_EQ(ws.files(), (Files{{"game.ovl", Overlay{}.bytes()}, {"patch.idc", fixture::SCRIPT}}));
  }
}

// The files farlink makes are the token user's; the backup's DACL is what
// a new file in its directory inherits less every write right of anyone but
// its owner, SYSTEM and Administrators, and patch.idc keeps the inherited
// one. Wine reads back another DACL than the one set: shown on Windows.
TEST(WindowsFiles, BackupAndScriptDacls) {
  if (underWine()) GTEST_SKIP() << "wine does not read back the DACL it was given";
  Workspace ws(Overlay{}, exeBefore());
  const std::wstring me = meAsSddl();
  // The directory passes on: full control to its owner, SYSTEM and
  // Administrators, write and read to Everyone.
  setDacl(ws.dir.path(),
          L"D:P(A;OICI;FA;;;" + me + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1201bf;;;WD)");
  expectRun(ws.farlink({"-b", "game.exe,1a2,f000"}), 0,
            REPORT + LISTING + PROGRESS + "Backup written to game.exe.orig\n" + SLOTS);
  // Everyone's FILE_WRITE_DATA and FILE_APPEND_DATA (0x6) gone, the rest kept.
  EXPECT_EQ(daclOf(ws.dir / "game.exe.orig"),
            normalized(L"D:P(A;;FA;;;" + me + L")(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1201b9;;;WD)"));
  expectRun(ws.farlink({"idc,1a2,f000"}), 0, REPORT + LISTING + fixture::IDC_LINE);
  EXPECT_EQ(
      daclOf(ws.dir / "patch.idc"),
      normalized(L"D:AI(A;ID;FA;;;" + me + L")(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1201bf;;;WD)"));
  // A second run keeps the backup: it passes the trust rule.
  expectRun(
      ws.farlink({"-b", "game.exe,1a2,f000"}), 0,
      REPORT + LISTING + PROGRESS + "Backup game.exe.orig already exists, kept as it is\n" + SLOTS);
}

}  // namespace
