/*
 * Reads the kernel's version numbers from ntdll at run time, maps them to the names the installer
 * reports, and tells whether the system is 64-bit, falling back from IsWow64Process to the native
 * system information.
 */
#include <windows.h>

#include <string>

#include "utils/handle.h"
#include "utils/os_version.h"

namespace Utils {

OsVersionNumbers ReadOsVersionNumbers() {
  OsVersionNumbers v;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return v;
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (!fn) return v;
  DWORD major = 0, minor = 0, build = 0;
  fn(&major, &minor, &build);
  v.valid = true;
  v.major = major;
  v.minor = minor;
  // Only the low 16 bits are kept, as OsVersionNumbers promises.
  v.build = build & 0xFFFF;
  return v;
}

std::wstring OsVersionName(const OsVersionNumbers& v, bool isR2) {
  // Unreadable numbers and anything up to major 4 share one name.
  if (!v.valid || v.major <= 4) return L"XP-";
  switch (v.major) {
    case 5:
      if (v.minor == 0) return L"2K";
      if (v.minor == 1) return L"XP";
      if (v.minor == 2) return isR2 ? L"Server 2003 R2" : L"Server 2003";
      return L"XP+";
    case 6:
      if (v.minor == 0) return L"Vista";
      if (v.minor == 1) return L"7";
      if (v.minor == 2) return L"8";
      if (v.minor == 3) return L"8.1";
      return L"8.1+";
    case 10:
      return v.minor == 0 ? L"10" : L"10+";
    default:
      // An unlisted major above 4 is spelled out: 11, 0, 22000 gives "11.0.22000".
      return std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." + std::to_wstring(v.build);
  }
}

void GetOsVersionName(std::wstring& family, std::wstring& name) {
  family = L"Windows";
  name = OsVersionName(ReadOsVersionNumbers(), ::GetSystemMetrics(SM_SERVERR2) != 0);
}

bool Is64BitSystem() {
  using Fn = BOOL(WINAPI*)(HANDLE, BOOL*);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  // Without IsWow64Process in kernel32 the answer is false; only a call that fails reaches the
  // native-information fallback.
  if (!fn) return false;
  BOOL wow64 = FALSE;
  if (fn(::GetCurrentProcess(), &wow64)) {
    // IsWow64Process only tells a 32-bit process about its system; a 64-bit
    // process runs on a 64-bit system by definition.
    return wow64 || sizeof(void*) == 8;
  }
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  // Only AMD64 and IA64 count as 64-bit here.
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

}  // namespace Utils
