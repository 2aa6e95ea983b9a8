// What the Windows sides of file.h, whole_file.h and stream.h share, for
// those files alone: names in the API's UTF-16, the retry of a sharing
// violation, the sharing every open grants, the size of one read or write,
// the wait of a read, and the accounts and ACEs the trust rule and a new
// file's DACL speak of. Handles, SIDs and ACLs pass as void pointers, so that
// this header, like every header here, includes nothing of the platform's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common::windows {

// `path` as the API takes it: UTF-16 from the run's WTF-8 (wide.h). No
// "\\?\" prefix: the manifest's longPathAware lets a long path through the
// plain calls where the system's LongPathsEnabled setting is on (a user's
// choice, as the man pages say). nullopt for bytes that no UTF-16 name has.
std::optional<std::wstring> widePath(std::string_view path);

// Whether the last call failed because another program (an antivirus
// scanning a new file, say) holds the file open without sharing what the
// call needs, and `started` (a GetTickCount64 value) is less than a second
// ago: then it waits a little, and the call is worth trying again.
bool retrySharing(std::uint64_t started);
std::uint64_t now();

// The sharing of every open of the tools' own: other programs may read,
// write and delete, so that readers, --find among them, are never blocked,
// and the lock alone keeps two patches apart.
std::uint32_t shareAll();

// The most one ReadFile or WriteFile call is given: their counts are 32
// bits.
inline constexpr std::size_t MOST_PER_CALL = std::size_t{1} << 30;

// readWaiting() (stream.h) on the open handle `handle`: File::read() and the
// standard streams read alike, a PIPE_NOWAIT pipe's wait included.
std::size_t readHandleWaiting(void* handle, void* dst, std::size_t n, bool& failed);

// The SID of the user this process's token runs as; nullptr when the token
// cannot be read.
void* tokenUser();

// Whether the volume that holds the open file `handle` keeps ACLs (it does
// not on FAT and exFAT).
bool keepsAcls(void* handle);

// Whether `sid` is one whose write rights the trust rule allows: the file's
// owner `owner` (or OWNER RIGHTS), SYSTEM or Administrators.
bool mayWrite(void* sid, void* owner);

// The access rights the trust rule counts as a write.
std::uint32_t writeRights();

// Whether an ACE of type `type` (its header's AceType) allows access: the
// plain allow-ACE, whose SID and mask the rule reads, and the object,
// callback and compound ones, which it does not read and counts as a write.
bool allowsAccess(std::uint8_t type);

// The trust rule's owner check: whether `owner`, a file's, is `me` (the
// token's user) or `exe_owner` (the EXE's owner); either of the two may be
// nullptr, unknown, and then matches nothing.
bool ownerTrusted(void* owner, void* me, void* exe_owner);

// The trust rule's check of a DACL: whether no allow-ACE of `dacl` grants a
// write right (writeRights()) to anyone but `owner`, SYSTEM and
// Administrators. A NULL DACL grants all; an inherit-only ACE grants nothing
// on the file itself; a deny-ACE only takes away.
bool noOtherWriter(void* dacl, void* owner);

}  // namespace common::windows
