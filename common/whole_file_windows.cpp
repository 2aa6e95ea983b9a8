// The Windows side of whole_file.h: a temporary file marked for deletion
// from its first moment, named by its handle once whole.
#include <aclapi.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files_windows.h"
#include "signals.h"
#include "temp_name.h"
#include "whole_file.h"

namespace common {

namespace {

HANDLE handleOf(const File& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

// What makes this run's temporary names differ from another's.
std::uint64_t nameSeed() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
         static_cast<std::uint64_t>(counter.QuadPart) ^ (GetTickCount64() << 20);
}

// Marks the open file for deletion when its last handle closes, or takes
// the mark off.
bool markForDeletion(const File& file, bool mark) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

// A security descriptor for a new file: owned by the token's user (an
// elevated administrator's files would otherwise be the Administrators
// group's), with a protected DACL that grants that user alone anything, so
// that no one else can open the file while it is written.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    PSID me = windows::tokenUser();
    if (me == nullptr) return;
    const DWORD acl_size =
        static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
        GetLengthSid(me);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, me) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorOwner(&descriptor_, me, FALSE) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  bool ok() const { return ok_; }

 private:
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// Creates the new file `path`, never over anything that has the name
// (`exists` then), private, with the access its commit needs: DELETE for the
// mark and the rename, WRITE_DAC for its final DACL.
File createPrivate(const std::string& path, bool& exists) {
  exists = false;
  const auto wide = windows::widePath(path);
  PrivateSecurity security;
  if (!wide || !security.ok()) return File();
  constexpr DWORD ACCESS = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
  const std::uint64_t started = windows::now();
  HANDLE h;
  do {
    h = CreateFileW(wide->c_str(), ACCESS, windows::shareAll(), security.attributes(), CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  } while (h == INVALID_HANDLE_VALUE && windows::retrySharing(started));
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return File();
  }
  return File::adopt(reinterpret_cast<File::Native>(h));
}

// The longest name the volume of the open file takes, in UTF-16 units.
DWORD nameMax(const File& file) {
  DWORD most = 0;
  if (!GetVolumeInformationByHandleW(handleOf(file), nullptr, 0, nullptr, &most, nullptr, nullptr,
                                     0)) {
    return MAX_PATH;
  }
  return most;
}

// How a file's generic rights map to its specific ones.
GENERIC_MAPPING fileMapping() {
  return {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
}

// Gives the open file the DACL a new file of this user's in the directory
// `dir` inherits: worked out from the directory's own as the system does at
// a creation (the token's default DACL where the directory passes nothing
// on), and set unprotected, so that it goes on following the directory's.
bool inheritDacl(const File& file, const std::string& dir) {
  const auto wide = windows::widePath(dir);
  PSID me = windows::tokenUser();
  if (!wide || me == nullptr) return false;
  PSECURITY_DESCRIPTOR parent = nullptr;
  std::wstring name = *wide;
  if (GetNamedSecurityInfoW(
          name.data(), SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
          nullptr, nullptr, nullptr, nullptr, &parent) != ERROR_SUCCESS) {
    return false;
  }
  // The creator's part: the owner alone, so that a CREATOR OWNER ACE of the
  // directory's becomes this user's, as the file's owner is.
  SECURITY_DESCRIPTOR creator{};
  HANDLE token = nullptr;
  PSECURITY_DESCRIPTOR made = nullptr;
  GENERIC_MAPPING mapping = fileMapping();
  bool ok = InitializeSecurityDescriptor(&creator, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorOwner(&creator, me, FALSE) &&
            OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
            CreatePrivateObjectSecurityEx(
                parent, &creator, &made, nullptr, FALSE,
                SEF_DACL_AUTO_INHERIT | SEF_AVOID_OWNER_CHECK | SEF_AVOID_PRIVILEGE_CHECK, token,
                &mapping);
  if (token != nullptr) CloseHandle(token);
  LocalFree(parent);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ACL empty{};
  if (!ok || !GetSecurityDescriptorDacl(made, &present, &dacl, &defaulted) || !present) {
    // Where it cannot be worked out (wine), an empty DACL set unprotected
    // takes what the directory passes on.
    dacl = &empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) dacl = nullptr;
  }
  ok = dacl != nullptr &&
       SetSecurityInfo(handleOf(file), SE_FILE_OBJECT,
                       DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                       nullptr, dacl, nullptr) == ERROR_SUCCESS;
  if (made != nullptr) DestroyPrivateObjectSecurity(&made);
  return ok;
}

// Takes out of the file's DACL every write right (windows::writeRights())
// granted to anyone but its owner, SYSTEM and Administrators: an ACE left
// with no right goes, an allow-ACE of a type that is not read goes whole.
// The DACL is then set protected, its ACEs its own, so that the directory's
// ACEs do not come back with the rights taken out.
bool dropOthersWrites(const File& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (GetSecurityInfo(handleOf(file), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = dacl != nullptr;
  std::vector<unsigned char> kept(ok ? dacl->AclSize + sizeof(ACL) : 0);
  auto* acl = reinterpret_cast<PACL>(kept.data());
  ok = ok && InitializeAcl(acl, static_cast<DWORD>(kept.size()), ACL_REVISION);
  GENERIC_MAPPING mapping = fileMapping();
  for (DWORD k = 0; ok && k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    ok = GetAce(dacl, k, &ace) != FALSE;
    if (!ok) break;
    auto* header = static_cast<ACE_HEADER*>(ace);
    // The trust rule's own reading of the ACE types, so that the next run
    // trusts the backup this one wrote.
    const bool allows = windows::allowsAccess(header->AceType);
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(ace),
                                    static_cast<const unsigned char*>(ace) + header->AceSize);
    auto* copied = reinterpret_cast<ACE_HEADER*>(copy.data());
    copied->AceFlags = static_cast<BYTE>(copied->AceFlags & ~INHERITED_ACE);
    if (allows && header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(copy.data());
      if (!windows::mayWrite(&allowed->SidStart, owner)) {
        MapGenericMask(&allowed->Mask, &mapping);
        allowed->Mask &= ~static_cast<ACCESS_MASK>(windows::writeRights());
        if (allowed->Mask == 0) continue;
      }
    }
    ok = AddAce(acl, ACL_REVISION_DS, MAXDWORD, copy.data(), static_cast<DWORD>(copy.size()));
  }
  LocalFree(descriptor);
  return ok && SetSecurityInfo(handleOf(file), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
}

// Gives the whole file its final permissions.
bool givePermissions(const File& file, const std::string& dir,
                     const FinalPermissions& permissions) {
  // A volume without ACLs has nothing to give.
  if (permissions.kind() == FinalPermissions::Kind::owner_only ||
      !windows::keepsAcls(handleOf(file))) {
    return true;
  }
  if (!inheritDacl(file, dir)) return false;
  return permissions.kind() != FinalPermissions::Kind::backup || dropOthersWrites(file);
}

// Renames the open file, marked for deletion, to `name`, a name in its own
// directory, by its handle: over what has the name only with `replace`;
// `exists` tells that it failed for that. The mark comes off just before
// the rename and goes back on where it fails, so that the file never has its
// name while marked, nor is left unmarked under its temporary name but for
// that moment. Tried again for up to a second while another program holds
// what has the name, the mark on while it waits.
bool renameTo(const File& file, const std::wstring& name, bool replace, bool& exists) {
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, name.c_str(), bytes + sizeof(wchar_t));
  const std::uint64_t started = windows::now();
  for (;;) {
    // Held, so that Ctrl+C cannot end the run between the mark's removal
    // and the rename, leaving the file unmarked under its temporary name.
    const SignalHold hold;
    if (!markForDeletion(file, false)) return false;
    if (SetFileInformationByHandle(handleOf(file), FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size()))) {
      return true;
    }
    const DWORD error = GetLastError();
    if (!markForDeletion(file, true)) return false;
    exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    SetLastError(error);
    if (exists || !windows::retrySharing(started)) return false;
  }
}

}  // namespace

WholeFile::WholeFile(std::string path, std::string_view temp_prefix)
    : path_(std::move(path)), temp_prefix_(temp_prefix) {
  const auto name = windows::widePath(splitPath(path_).name);
  if (!name) return;
  createNamed();
  // The name it will take is checked now, before anything is written, and
  // so in a dry run's check as in the real run.
  ok_ = file_.isOpen() && name->size() <= nameMax(file_);
}

WholeFile::~WholeFile() {
  // Marked for deletion: the last handle's close removes it.
  file_.close();
}

bool WholeFile::createNamed() {
  for (int k = 0; k < TEMP_NAME_TRIES; ++k) {
    temp_ = tempName(path_, temp_prefix_, nameSeed);
    bool exists = false;
    // Held from the creation to the mark, so that Ctrl+C cannot end the run
    // between them and leave the file behind. Only a kill (TerminateProcess)
    // in that moment still can: no call creates a file marked already and
    // lets the mark come off again.
    const SignalHold hold;
    file_ = createPrivate(temp_, exists);
    if (file_.isOpen()) {
      // Marked at once: from here on, however the run ends, the system
      // removes the file. Where the mark cannot be set the file is removed
      // now, and nothing is written.
      if (markForDeletion(file_, true)) return true;
      file_.close();
      (void)removeFile(temp_);
      break;
    }
    if (!exists) break;  // nothing can be created here
  }
  forgetTemp();
  return false;
}

bool WholeFile::linkNamed() {
  return false;  // every file here has a name from the start
}

void WholeFile::forgetTemp() {
  temp_.clear();
}

bool WholeFile::append(const void* data, std::size_t n) {
  ok_ = ok_ && file_.writeAt(data, n, size_) == n;
  size_ += n;
  return ok_;
}

bool WholeFile::reserve(std::uint64_t n) {
  ok_ = ok_ && file_.reserve(n);
  return ok_;
}

WholeFile::Commit WholeFile::commit(bool keep_existing, FinalPermissions permissions) {
  const auto name = windows::widePath(splitPath(path_).name);
  ok_ = ok_ && name && file_.sync() && givePermissions(file_, directoryOf(path_), permissions);
  if (!ok_) return Commit::failed;
  bool exists = false;
  if (!renameTo(file_, *name, !keep_existing, exists)) {
    // Where the mark could not be put back, the name goes now.
    if (!markForDeletion(file_, true)) {
      file_.close();
      (void)removeFile(temp_);
    }
    ok_ = false;
    return exists ? Commit::exists : Commit::failed;
  }
  forgetTemp();
  // The data was flushed before the rename, and the name is the new file's
  // now (the old one's is gone): a close that reports an error after it
  // loses nothing, and removing the name would lose both files.
  (void)file_.close();
  directory_synced_ = syncDirectoryOf(path_);
  return Commit::done;
}

std::optional<FinalPermissions> FinalPermissions::backupOf(const File&) {
  // Windows derives the backup's DACL from its directory's, not from the
  // EXE's (givePermissions).
  return FinalPermissions(Kind::backup);
}

}  // namespace common
