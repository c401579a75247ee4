/*
 * Builds the InstallEnvironment that answers from this Windows machine: account rights,
 * environment variables, shell folders, the executable path, the clock, the work folder, and
 * opening addresses or the product as the desktop user.
 */
#include "install/install_environment.h"

#include <shlobj.h>

#include <vector>

#include "install/product_start.h"
#include "utils/folders.h"
#include "utils/identity.h"

InstallEnvironment InstallEnvironment::System() {
  InstallEnvironment env;
  env.userIsAdmin = [] {
    std::wstring user;
    return Utils::GetConsoleUserName(user) && !user.empty() && Utils::IsAdminUser(user);
  };
  env.processIsAdmin = [] { return Utils::IsAdminGroupMember(); };
  env.environmentVariable = [](const wchar_t* name) {
    // The first call asks only for the size, terminator included; an unset variable gives 0 and so
    // an empty answer.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::vector<wchar_t> value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), size);
    // A count not below size means the value grew between the two calls; that is answered empty
    // rather than cut short.
    return n > 0 && n < size ? std::wstring(value.data(), n) : std::wstring();
  };
  env.specialFolder = [](int csidl) {
    wchar_t path[MAX_PATH] = {};
    return ::SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) ? std::wstring(path) : std::wstring();
  };
  env.executablePath = [] {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return std::wstring();
      // A count equal to the buffer size means the path was cut, so the buffer doubles (260, 520,
      // ...) until the path fits.
      if (n < path.size()) return std::wstring(path.data(), n);
      path.resize(path.size() * 2);
    }
  };
  env.localTime = [] {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return t;
  };
  env.workFolder = [] { return Utils::CWorkFolder::Make(); };
  env.openUrl = [](const std::wstring& url) { return OpenUrlAsUser(url); };
  env.startProduct = StartProductAsUser;
  return env;
}
