// The Windows side of file.h: handles, LockFileEx far past any data, the
// volume serial number and file index for identity, the owner and the DACL
// for the trust rule.
#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file.h"
#include "files_windows.h"
#include "wide.h"

namespace common {

namespace windows {

std::optional<std::wstring> widePath(std::string_view path) {
  const auto u = utf16FromWtf8(path);
  if (!u || u->find(u'\0') != std::u16string::npos) return std::nullopt;
  return std::wstring(u->begin(), u->end());
}

std::uint64_t now() {
  return GetTickCount64();
}

bool retrySharing(std::uint64_t started) {
  // A second in all, in steps short enough that a scan that ends at once
  // costs little.
  constexpr std::uint64_t PATIENCE_MS = 1000;
  constexpr DWORD STEP_MS = 20;
  const DWORD error = GetLastError();
  if (error != ERROR_SHARING_VIOLATION || now() - started >= PATIENCE_MS) return false;
  Sleep(STEP_MS);
  SetLastError(error);
  return true;
}

void* tokenUser() {
  // Read once: the token's user does not change during a run.
  static std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> b;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return b;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    b.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, b.data(), size, &size)) b.clear();
    CloseHandle(token);
    return b;
  }();
  if (buffer.empty()) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

bool keepsAcls(void* handle) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    // A volume that cannot say is taken to keep them: the rule then reads
    // the file's own, and refuses what it cannot read.
    return true;
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

namespace {

// A well-known SID, made once.
struct WellKnown {
  explicit WellKnown(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    ok = CreateWellKnownSid(type, nullptr, bytes, &size) != FALSE;
  }
  bool is(void* sid) const { return ok && EqualSid(sid, const_cast<BYTE*>(bytes)) != FALSE; }
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  bool ok = false;
};

}  // namespace

bool mayWrite(void* sid, void* owner) {
  static const WellKnown system(WinLocalSystemSid);
  static const WellKnown administrators(WinBuiltinAdministratorsSid);
  static const WellKnown owner_rights(WinCreatorOwnerRightsSid);
  return (owner != nullptr && EqualSid(sid, owner)) || system.is(sid) || administrators.is(sid) ||
         owner_rights.is(sid);
}

std::uint32_t writeRights() {
  return FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
         GENERIC_ALL;
}

std::uint32_t shareAll() {
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

bool allowsAccess(std::uint8_t type) {
  switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return true;
    default:
      return false;  // a deny-ACE takes away, an audit or label ACE grants nothing
  }
}

bool ownerTrusted(void* owner, void* me, void* exe_owner) {
  return owner != nullptr && ((me != nullptr && EqualSid(owner, me)) ||
                              (exe_owner != nullptr && EqualSid(owner, exe_owner)));
}

bool noOtherWriter(void* dacl_pointer, void* owner) {
  auto* const dacl = static_cast<PACL>(dacl_pointer);
  if (dacl == nullptr) return false;  // a NULL DACL: anyone may do anything
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    if (!GetAce(dacl, k, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || !allowsAccess(header->AceType)) continue;
    // Only the plain allow-ACE's SID and mask are read.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & writeRights()) != 0 && !mayWrite(&allowed->SidStart, owner)) return false;
  }
  return true;
}

}  // namespace windows

namespace {

HANDLE handleOf(File::Native native) {
  return reinterpret_cast<HANDLE>(native);
}
File::Native nativeOf(HANDLE handle) {
  return reinterpret_cast<File::Native>(handle);
}

// CreateFileW, tried again for up to a second while another program holds
// the file without sharing it; other programs may share it as `share` says.
HANDLE openRetrying(const std::string& path, DWORD access, DWORD flags,
                    DWORD share = windows::shareAll()) {
  const auto wide = windows::widePath(path);
  if (!wide) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const std::uint64_t started = windows::now();
  HANDLE h;
  do {
    h = CreateFileW(wide->c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  } while (h == INVALID_HANDLE_VALUE && windows::retrySharing(started));
  return h;
}

DWORD pieceOf(std::size_t n) {
  return static_cast<DWORD>(std::min(n, windows::MOST_PER_CALL));
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// Where the end of a file or a pipe whose writer is gone shows as a failure.
bool isEnd(DWORD error) {
  return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE;
}

// The identity of the open file: the volume's serial number and the file's
// index on it. Where the volume's ids are 128 bits (ReFS), their two halves
// folded by XOR; on NTFS the upper half is zero, and the fold is the 64-bit
// index itself. A fold can make two files look alike: the journal's check of
// the EXE's size and table bytes stands behind it.
std::uint64_t indexOf(HANDLE h, const BY_HANDLE_FILE_INFORMATION& bi) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
    return low ^ high;
  }
  return static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32 | bi.nFileIndexLow;
}

std::optional<FileInfo> infoOf(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return FileInfo{false, 0, 0, 0};
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi)) return std::nullopt;
  const bool regular = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return FileInfo{regular, static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32 | bi.nFileSizeLow,
                  bi.dwVolumeSerialNumber, indexOf(h, bi)};
}

}  // namespace

File::File(File&& other) noexcept
    : native_(std::exchange(other.native_, -1)), failed_(other.failed_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(handleOf(native_));
    native_ = std::exchange(other.native_, -1);
    failed_ = other.failed_;
  }
  return *this;
}

File::~File() {
  if (native_ != -1) CloseHandle(handleOf(native_));
}

File File::open(const std::string& path, Mode mode) {
  DWORD access = GENERIC_READ;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case Mode::read:
      break;
    case Mode::read_no_follow:
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      break;
    case Mode::read_write:
      access |= GENERIC_WRITE;
      break;
  }
  File file(nativeOf(openRetrying(path, access, flags)));
  if (mode == Mode::read_no_follow && file.isOpen()) {
    // The reparse point itself is what opened: a link fails the open, as
    // O_NOFOLLOW makes it on POSIX.
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!GetFileInformationByHandle(handleOf(file.native_), &bi) ||
        (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      file.close();
      SetLastError(ERROR_CANT_ACCESS_FILE);
    }
  }
  return file;
}

namespace {

HANDLE duplicateOf(HANDLE h) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

}  // namespace

File File::standardInput() {
  return File(nativeOf(duplicateOf(GetStdHandle(STD_INPUT_HANDLE))));
}

File File::duplicate() const {
  return File(nativeOf(duplicateOf(handleOf(native_))));
}

std::size_t File::read(void* dst, std::size_t n) {
  // Standard input's own File among them: a PIPE_NOWAIT pipe is waited for.
  return windows::readHandleWaiting(handleOf(native_), dst, n, failed_);
}

std::size_t File::readAt(void* dst, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED o = at(offset + done);
    DWORD got = 0;
    if (!ReadFile(handleOf(native_), p + done, pieceOf(n - done), &got, &o)) {
      if (!isEnd(GetLastError())) failed_ = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t File::writeAt(const void* src, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(src);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED o = at(offset + done);
    DWORD put = 0;
    if (!WriteFile(handleOf(native_), p + done, pieceOf(n - done), &put, &o) || put == 0) {
      failed_ = true;
      break;
    }
    done += put;
  }
  return done;
}

File::Lock File::tryLock() {
  // One byte at 2^64 - 2, where no file has data: a lock on it blocks no
  // read or write of any other program (Windows' byte-range locks are
  // mandatory), so that it stays advisory, as flock is on POSIX, while two
  // patches still meet it.
  constexpr std::uint64_t LOCK_AT = ~std::uint64_t{0} - 1;
  OVERLAPPED o = at(LOCK_AT);
  if (LockFileEx(handleOf(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &o)) {
    return Lock::taken;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Lock::held_elsewhere
                                                                    : Lock::failed;
}

std::optional<FileInfo> File::info() const {
  return infoOf(handleOf(native_));
}

std::optional<std::uint64_t> File::regularSize() const {
  const auto i = info();
  if (!i || !i->regular) return std::nullopt;
  return i->size;
}

bool File::sync() {
  return FlushFileBuffers(handleOf(native_)) != FALSE;
}

bool File::reserve(std::uint64_t n) {
  if (n == 0) return true;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(n);
  if (SetFileInformationByHandle(handleOf(native_), FileAllocationInfo, &allocation,
                                 sizeof allocation)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
  // A file system that takes no allocation size: the room is taken by
  // making the file that long.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(n);
  return SetFileInformationByHandle(handleOf(native_), FileEndOfFileInfo, &end, sizeof end) !=
         FALSE;
}

bool File::close() {
  const HANDLE h = handleOf(std::exchange(native_, -1));
  return h == INVALID_HANDLE_VALUE || CloseHandle(h) != FALSE;
}

std::optional<FileInfo> pathInfo(const std::string& path) {
  // No data access is asked: a file that another program holds without
  // sharing is still seen; a directory opens too, and is no regular file.
  File file =
      File::adopt(nativeOf(openRetrying(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS)));
  if (!file.isOpen()) return std::nullopt;
  return file.info();
}

namespace {

// Frees what GetSecurityInfo returned.
struct Security {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~Security() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
};

// The owner of the open file `h`, kept in `security`; nullptr when it
// cannot be read.
PSID ownerOf(HANDLE h, Security& security) {
  PSID owner = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &security.descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return owner;
}

bool trustedHandle(HANDLE h, HANDLE exe) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi)) return false;
  constexpr DWORD NOT_PLAIN = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((bi.dwFileAttributes & NOT_PLAIN) != 0 || bi.nNumberOfLinks != 1) return false;
  // Without ACLs anyone who can write the file can write the EXE beside it:
  // the file gives no one more than they had.
  if (!windows::keepsAcls(h)) return true;
  Security security;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &security.descriptor) != ERROR_SUCCESS ||
      owner == nullptr) {
    return false;
  }
  Security exe_security;
  return windows::ownerTrusted(owner, windows::tokenUser(), ownerOf(exe, exe_security)) &&
         windows::noOtherWriter(dacl, owner);
}

}  // namespace

bool trusted(const File& file, const File& exe) {
  return trustedHandle(handleOf(file.native()), handleOf(exe.native()));
}

Found judgeFound(const std::string& path, const File& exe) {
  Found found;
  // The reparse point itself is opened, never what it points to.
  found.file = File::adopt(nativeOf(
      openRetrying(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)));
  if (!found.file.isOpen()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_FILENAME_EXCED_RANGE) {
      found.kind = Found::Kind::nothing;
    }
    return found;
  }
  const auto info = found.file.info();
  if (info && trusted(found.file, exe)) {
    found.kind = Found::Kind::trusted;
    found.info = *info;
  } else {
    found.file.close();
  }
  return found;
}

bool renameCanReplace(const std::string& path) {
  const auto wide = windows::widePath(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  // A rename that replaces a file (without POSIX semantics) fails while any
  // other program has it open, whatever that program shares: an open for
  // deletion that shares nothing meets the same refusal, retried for up to
  // a second as a sharing violation always is.
  File probe = File::adopt(nativeOf(
      openRetrying(path, DELETE, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, 0)));
  return probe.isOpen();
}

bool removeFile(const std::string& path) {
  const auto wide = windows::widePath(path);
  if (!wide) return false;
  const std::uint64_t started = windows::now();
  while (!DeleteFileW(wide->c_str())) {
    if (!windows::retrySharing(started)) return false;
  }
  return true;
}

std::optional<std::uint64_t> fileSizeLimit() {
  return std::nullopt;
}

bool refusedName(std::string_view name) {
  if (name.empty()) return false;
  // Windows drops a name's trailing dots and blanks: "game.exe." would open
  // "game.exe".
  if (name.back() == '.' || name.back() == ' ') return true;
  // A device's name is reserved in every directory and with any extension;
  // blanks before the extension are dropped too.
  std::string_view base = name.substr(0, std::min(name.find('.'), name.size()));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "NUL" || upper == "AUX" || upper == "PRN") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

PathParts splitPath(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos) {
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
  }
  // A drive-relative name, C:game.exe: the drive's current directory.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (drive) return {path.substr(0, 2), path.substr(2)};
  return {{}, path};
}

bool syncDirectoryOf(const std::string& path) {
  // NTFS flushes a directory opened for writing; FAT and other volumes
  // refuse, and there the flushes of the files themselves stand in for it.
  File dir = File::adopt(nativeOf(
      openRetrying(directoryOf(path), GENERIC_READ | GENERIC_WRITE, FILE_FLAG_BACKUP_SEMANTICS)));
  if (dir.isOpen()) (void)dir.sync();
  return true;
}

}  // namespace common
