#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/owner_only.h"
#include "platform/path_text.h"

namespace vendrel::platform {

namespace {

// The current user's SID, copied out of the process token.
Result<std::vector<unsigned char>> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return fail(os_error("Could not read the current user", GetLastError()));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(token);
    return fail(os_error("Could not read the current user", error));
  }
  CloseHandle(token);
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const DWORD sid_size = GetLengthSid(user->User.Sid);
  std::vector<unsigned char> sid(sid_size);
  if (!CopySid(sid_size, sid.data(), user->User.Sid))
    return fail(os_error("Could not read the current user", GetLastError()));
  return sid;
}

}  // namespace

Status restrict_to_owner(const std::filesystem::path& path) {
  VENDREL_TRY_ASSIGN(sid, current_user_sid());
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
  PACL acl = nullptr;
  if (DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl); rc != ERROR_SUCCESS)
    return fail(os_error("Could not restrict the permissions of " + path_text(path), rc));
  std::wstring native = long_path(path);
  const DWORD rc =
      SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  if (rc != ERROR_SUCCESS)
    return fail(os_error("Could not restrict the permissions of " + path_text(path), rc));
  return {};
}

}  // namespace vendrel::platform
