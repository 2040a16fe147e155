// What only a Windows test program can set up for linklist.exe, on Windows
// itself or under Wine: a lock taken on a list opened with append access
// alone, and a list whose access control list denies reading it. Where
// Windows and Wine answer differently, each row holds both answers with
// where each comes from, and asserts the one for where it runs; what must
// hold anywhere (every line once and whole, the run ending) is asserted
// everywhere.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"
#include "platform_windows.h"
#include "test_support.h"

namespace {

const std::string kBefore = "before,http://before/\r\n";

// Whether one try for an exclusive lock of the byte each line is written
// under succeeds on `handle`.
bool lock_once(HANDLE handle) {
  OVERLAPPED at{};
  at.OffsetHigh = platform::kAppendLockHigh;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return false;
  }
  UnlockFileEx(handle, 0, 1, 0, &at);
  return true;
}

// The lock of a list opened with FILE_APPEND_DATA alone, as linklist.exe
// opens one it may not read: Windows refuses it, and the run then writes
// each line at once without the lock; Wine takes it.
TEST(NativeLock, OfAListOpenedForAppendingAlone) {
  ScratchDir dir;
  write_file(dir / "out.txt", kBefore);
  HANDLE list = CreateFileW(verbatim(dir / "out.txt").c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(list, INVALID_HANDLE_VALUE) << GetLastError();
  const WindowsOrWine<bool> locked = {
      false,
      "LockFileEx (learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-lockfileex): the "
      "handle must have been created with the GENERIC_READ or GENERIC_WRITE access right",
      true, "measured under Wine"};
  EXPECT_EQ(lock_once(list), locked.here())
      << describe(windows_host()) << ": " << locked.source_here();
  CloseHandle(list);
}

// Gives out.txt an access control list that lets everyone do everything,
// but for `deny_reading` read its data: the owner no more than anyone.
// Gives why not, or nothing.
std::string set_access(const fs::path& list, bool deny_reading) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    return "no SID for everyone: " + std::to_string(GetLastError());
  }
  EXPLICIT_ACCESSW entries[2] = {};
  // The denial comes first, as Windows orders them: it wins.
  entries[0].grfAccessPermissions = FILE_READ_DATA;
  entries[0].grfAccessMode = DENY_ACCESS;
  entries[1].grfAccessPermissions = GENERIC_ALL;
  entries[1].grfAccessMode = SET_ACCESS;
  for (EXPLICIT_ACCESSW& entry : entries) {
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  }
  PACL acl = nullptr;
  // Without the denial, the grant alone.
  DWORD error = deny_reading ? SetEntriesInAclW(2, entries, nullptr, &acl)
                             : SetEntriesInAclW(1, entries + 1, nullptr, &acl);
  std::wstring path = verbatim(list).wstring();
  if (error == ERROR_SUCCESS) {
    error = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr);
  }
  if (acl != nullptr) LocalFree(acl);
  FreeSid(everyone);
  return error == ERROR_SUCCESS ? "" : "cannot set the list's ACL: error " + std::to_string(error);
}

// out.txt whose access control list denies reading it, which needs no
// second user: Windows refuses the list's open with read access, and the run
// opens it again with append access alone, which cannot be locked, and adds
// each line at once. Wine keeps no access control list (measured: it becomes
// the file's mode, 0222, which root reads through), so there the run may
// open it as any list. Everywhere the lines go in once each, after what was
// there, and the run ends.
TEST(NativeAccess, ListThatMayBeAddedToButNotReadGetsEveryLine) {
  ScratchDir dir;
  write_file(dir / "a.url", shortcut("http://a/"));
  write_file(dir / "b.url", shortcut("http://b/"));
  write_file(dir / "out.txt", kBefore);
  ASSERT_EQ(set_access(dir / "out.txt", true), "");
  HANDLE probe = CreateFileW(verbatim(dir / "out.txt").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool refused = probe == INVALID_HANDLE_VALUE;
  if (!refused) CloseHandle(probe);
  if (!windows_host().wine) {
    EXPECT_TRUE(refused) << "How DACLs control access to an object "
                            "(learn.microsoft.com/windows/win32/secauthz/"
                            "how-dacls-control-access-to-an-object): an access-denied ACE that "
                            "names the access asked for refuses it";
  }
  expect_silent_success(run_tool(dir.path(), arguments({"a.url", "b.url"})));
  // Read by its owner, who may change the list's ACL back on Windows. Under
  // Wine the ACL is the file's mode, 0222, which only root reads through and
  // which an ordinary user may not change back by an ACL (measured: error 5).
  if (std::string why = set_access(dir / "out.txt", false); !why.empty()) {
    if (windows_host().wine) {
      GTEST_SKIP() << kLinuxOnly << "the lines of a list whose ACL denies reading it, read back "
                   << "under Wine by root alone: " << why;
    }
    FAIL() << why;
  }
  EXPECT_EQ(escaped(read_file(dir / "out.txt")),
            escaped(kBefore + "a,http://a/\r\nb,http://b/\r\n"))
      << describe(windows_host()) << (refused ? "" : ", where the harness could read the list");
}

}  // namespace
