/*
 * Queries Windows about the caller's membership in the Administrators group, a named local
 * account's privilege level, and the user of the active console session. Also formats new GUIDs as
 * bare hexadecimal strings.
 */
#include <windows.h>

#include <lm.h>
#include <objbase.h>
#include <wtsapi32.h>

#include <cwchar>

#include "utils/identity.h"

namespace Utils {

bool IsAdminGroupMember() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
    return false;
  BOOL member = FALSE;
  // A null token means the calling thread's effective token. Only enabled groups count, so a
  // filtered UAC token reports false.
  const BOOL ok = ::CheckTokenMembership(nullptr, admins, &member);
  ::FreeSid(admins);
  return ok && member;
}

bool IsAdminUser(const std::wstring& userName) {
  LPBYTE buffer = nullptr;
  // Level 1 reads USER_INFO_1 from the local machine's account database.
  if (::NetUserGetInfo(nullptr, userName.c_str(), 1, &buffer) != NERR_Success || !buffer) return false;
  const bool admin = reinterpret_cast<USER_INFO_1*>(buffer)->usri1_priv == USER_PRIV_ADMIN;
  ::NetApiBufferFree(buffer);
  return admin;
}

bool GetConsoleUserName(std::wstring& userName) {
  // With no console session attached this returns 0xFFFFFFFF, the query below then fails, and the
  // result is false.
  const DWORD session = ::WTSGetActiveConsoleSessionId();
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes) || !name)
    return false;
  userName = name;
  ::WTSFreeMemory(name);
  return true;
}

std::wstring NewGuidString() {
  GUID g{};
  if (FAILED(::CoCreateGuid(&g))) return L"";
  wchar_t text[40] = {};
  // That is 8+4+4+16 = 32 digits with no braces or dashes, which fits text[40] with its null.
  _snwprintf_s(text, _countof(text), _TRUNCATE, L"%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X",
               static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
               g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace Utils
