// The trust rule's owner and DACL checks, in process, on SIDs and ACLs
// built in memory: wine reads a file's DACL back as other than what was set
// (a NULL DACL as three allow-ACEs, an inherit-only ACE as one that applies),
// so only these calls can show what the rule makes of each kind of ACE.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "files_windows.h"

namespace {

// A SID kept in a buffer of its own.
struct Sid {
  std::vector<BYTE> bytes;
  PSID get() const { return const_cast<BYTE*>(bytes.data()); }
};

Sid wellKnown(WELL_KNOWN_SID_TYPE type) {
  Sid sid{std::vector<BYTE>(SECURITY_MAX_SID_SIZE)};
  DWORD size = SECURITY_MAX_SID_SIZE;
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.get(), &size));
  sid.bytes.resize(size);
  return sid;
}

// A domain user's SID, S-1-5-21-1004336348-1177238915-682003330-<rid>.
Sid user(DWORD rid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  Sid sid{std::vector<BYTE>(GetSidLengthRequired(5))};
  EXPECT_TRUE(InitializeSid(sid.get(), &nt, 5));
  const DWORD parts[] = {SECURITY_NT_NON_UNIQUE, 1004336348, 1177238915, 682003330, rid};
  for (DWORD k = 0; k < 5; ++k) *GetSidSubAuthority(sid.get(), k) = parts[k];
  return sid;
}

const Sid OWNER = user(1001);
const Sid OTHER = user(1002);
const Sid EVERYONE = wellKnown(WinWorldSid);
const Sid USERS = wellKnown(WinBuiltinUsersSid);
const Sid AUTHENTICATED = wellKnown(WinAuthenticatedUserSid);
const Sid SYSTEM = wellKnown(WinLocalSystemSid);
const Sid ADMINISTRATORS = wellKnown(WinBuiltinAdministratorsSid);
const Sid OWNER_RIGHTS = wellKnown(WinCreatorOwnerRightsSid);

// One ACE: its type, flags, mask and SID.
struct Ace {
  BYTE type;
  BYTE flags;
  DWORD mask;
  const Sid* sid;
};

Ace allow(DWORD mask, const Sid& sid, BYTE flags = 0) {
  return {ACCESS_ALLOWED_ACE_TYPE, flags, mask, &sid};
}

// An ACE's bytes as the system lays them out: the header, the mask, for
// the object types a flags word (no GUIDs follow it), then the SID. A
// callback ACE's application data, which follows, is left out.
std::vector<BYTE> bytesOf(const Ace& ace) {
  const bool object = ace.type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                      ace.type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
                      ace.type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
  const std::size_t head = sizeof(ACE_HEADER) + sizeof(DWORD) + (object ? sizeof(DWORD) : 0);
  std::vector<BYTE> b(head + ace.sid->bytes.size());
  ACE_HEADER header{ace.type, ace.flags, static_cast<WORD>(b.size())};
  std::memcpy(b.data(), &header, sizeof header);
  std::memcpy(b.data() + sizeof header, &ace.mask, sizeof ace.mask);
  std::memcpy(b.data() + head, ace.sid->bytes.data(), ace.sid->bytes.size());
  return b;
}

// A DACL holding `aces`, in their order.
std::vector<BYTE> daclOf(std::initializer_list<Ace> aces) {
  std::vector<BYTE> acl(1024);
  EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()),
                            ACL_REVISION_DS));
  for (const Ace& ace : aces) {
    std::vector<BYTE> b = bytesOf(ace);
    EXPECT_TRUE(AddAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION_DS, MAXDWORD, b.data(),
                       static_cast<DWORD>(b.size())));
  }
  return acl;
}

TEST(WindowsTrustRule, NullDaclIsWritableByAll) {
  EXPECT_FALSE(common::windows::noOtherWriter(nullptr, OWNER.get()));
}

TEST(WindowsTrustRule, AllowAcesThatLetAnotherWriteAreRefused) {
  constexpr BYTE INHERITS = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const DWORD read_only = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  struct Case {
    const char* what;
    std::initializer_list<Ace> aces;
    bool trusted;
  };
  const std::initializer_list<Case> cases = {
      {"an empty DACL: no one is granted anything", {}, true},
      {"the owner, SYSTEM and Administrators with full control",
       {allow(FILE_ALL_ACCESS, OWNER), allow(FILE_ALL_ACCESS, SYSTEM),
        allow(FILE_ALL_ACCESS, ADMINISTRATORS)},
       true},
      {"the generic rights to those three",
       {allow(GENERIC_ALL, OWNER), allow(GENERIC_WRITE, SYSTEM),
        allow(GENERIC_ALL, ADMINISTRATORS)},
       true},
      {"OWNER RIGHTS with full control", {allow(FILE_ALL_ACCESS, OWNER_RIGHTS)}, true},
      {"others may read and run it",
       {allow(FILE_ALL_ACCESS, OWNER), allow(read_only, EVERYONE), allow(GENERIC_READ, USERS),
        allow(READ_CONTROL | SYNCHRONIZE, OTHER)},
       true},
      {"another user with full control", {allow(FILE_ALL_ACCESS, OTHER)}, false},
      {"a typical directory's: Authenticated Users may modify",
       {allow(FILE_ALL_ACCESS, SYSTEM), allow(FILE_ALL_ACCESS, ADMINISTRATORS),
        allow(FILE_ALL_ACCESS, OWNER), allow(read_only, USERS),
        allow(FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE,
              AUTHENTICATED)},
       false},
      // An inherit-only ACE applies to what the file would pass on, not to
      // the file; one that is inherited or passed on applies to it too.
      {"full control to Everyone, inherit-only",
       {allow(FILE_ALL_ACCESS, EVERYONE, INHERITS | INHERIT_ONLY_ACE)},
       true},
      {"full control to Everyone, passed on as well",
       {allow(FILE_ALL_ACCESS, EVERYONE, INHERITS)},
       false},
      {"full control to Everyone, inherited",
       {allow(FILE_ALL_ACCESS, EVERYONE, INHERITED_ACE)},
       false},
      // A deny-ACE only takes away: it does not excuse a grant after it.
      {"a deny-ACE alone", {{ACCESS_DENIED_ACE_TYPE, 0, FILE_ALL_ACCESS, &EVERYONE}}, true},
      {"a deny-ACE before a grant",
       {{ACCESS_DENIED_ACE_TYPE, 0, FILE_ALL_ACCESS, &EVERYONE}, allow(FILE_WRITE_DATA, EVERYONE)},
       false},
      // An allow-ACE of a type whose SID and mask are not read counts as a
      // write, whatever it grants, to whomever; inherit-only, it is skipped.
      {"an object allow-ACE, read only, to the owner",
       {{ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, FILE_GENERIC_READ, &OWNER}},
       false},
      {"a callback allow-ACE, read only, to the owner",
       {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_GENERIC_READ, &OWNER}},
       false},
      {"a callback object allow-ACE, read only, to the owner",
       {{ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, 0, FILE_GENERIC_READ, &OWNER}},
       false},
      {"a compound allow-ACE",
       {{ACCESS_ALLOWED_COMPOUND_ACE_TYPE, 0, FILE_GENERIC_READ, &OWNER}},
       false},
      {"a callback allow-ACE, inherit-only",
       {{ACCESS_ALLOWED_CALLBACK_ACE_TYPE, INHERITS | INHERIT_ONLY_ACE, FILE_ALL_ACCESS,
         &EVERYONE}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> dacl = daclOf(c.aces);
    EXPECT_EQ(common::windows::noOtherWriter(dacl.data(), OWNER.get()), c.trusted);
  }
}

// Each right the rule counts as a write, alone, granted to Everyone or to
// Users, is refused; granted to the owner it is not.
TEST(WindowsTrustRule, EachWriteRightToOthersIsRefused) {
  for (const DWORD right :
       {DWORD{FILE_WRITE_DATA}, DWORD{FILE_APPEND_DATA}, DWORD{WRITE_DAC}, DWORD{WRITE_OWNER},
        DWORD{DELETE}, DWORD{GENERIC_WRITE}, DWORD{GENERIC_ALL}}) {
    SCOPED_TRACE(right);
    for (const Sid* other : {&EVERYONE, &USERS, &OTHER}) {
      std::vector<BYTE> dacl = daclOf({allow(FILE_ALL_ACCESS, OWNER), allow(right, *other)});
      EXPECT_FALSE(common::windows::noOtherWriter(dacl.data(), OWNER.get()));
    }
    std::vector<BYTE> own = daclOf({allow(right, OWNER)});
    EXPECT_TRUE(common::windows::noOtherWriter(own.data(), OWNER.get()));
  }
}

// The file is the token's user's or the EXE's owner's; no one else's, and an
// owner that cannot be read matches no one.
TEST(WindowsTrustRule, OwnedByTheUserOrTheExesOwner) {
  struct Case {
    const char* what;
    const Sid* owner;
    const Sid* me;
    const Sid* exe_owner;
    bool trusted;
  };
  for (const Case& c : {
           Case{"the token's user's", &OWNER, &OWNER, &OTHER, true},
           Case{"the EXE owner's", &OTHER, &OWNER, &OTHER, true},
           Case{"the token's user's, the EXE's owner unknown", &OWNER, &OWNER, nullptr, true},
           Case{"the EXE owner's, the token unknown", &OTHER, nullptr, &OTHER, true},
           Case{"another's", &OTHER, &OWNER, &OWNER, false},
           Case{"Administrators'", &ADMINISTRATORS, &OWNER, &OWNER, false},
           Case{"SYSTEM's", &SYSTEM, &OWNER, &OWNER, false},
           Case{"no one known", &OWNER, nullptr, nullptr, false},
           Case{"its owner unknown", nullptr, &OWNER, &OWNER, false},
       }) {
    SCOPED_TRACE(c.what);
    const auto sid = [](const Sid* s) { return s != nullptr ? s->get() : nullptr; };
    EXPECT_EQ(common::windows::ownerTrusted(sid(c.owner), sid(c.me), sid(c.exe_owner)), c.trusted);
  }
}

}  // namespace
