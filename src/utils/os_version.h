#pragma once
// The Windows version the installer runs on.

#include <cstdint>
#include <string>

namespace Utils {

// Kernel version numbers; valid is false when they cannot be read.
struct OsVersionNumbers {
  bool valid = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // low 16 bits only
};
OsVersionNumbers ReadOsVersionNumbers();
// The version-name table, for given numbers (isR2: the R2 system metric).
std::wstring OsVersionName(const OsVersionNumbers& v, bool isR2);
// family is always "Windows".
void GetOsVersionName(std::wstring& family, std::wstring& name);

bool Is64BitSystem();

}  // namespace Utils
