// What the Windows sides of file.h and whole_file.h share, for those two
// files alone: names in the API's UTF-16, the retry of a sharing violation,
// and the accounts the trust rule and a new file's DACL speak of. Handles
// and SIDs pass as void pointers, so that this header, like every header
// here, includes nothing of the platform's.
#pragma once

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

}  // namespace common::windows
