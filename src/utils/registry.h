#pragma once
// The installer's own registry record.

#include <windows.h>

#include <string>

namespace Utils {

// String values under HKEY_CURRENT_USER\Software\ZeltoSoft\lumavoxapp.
extern const wchar_t* const kInstallerRegistryKey;
// False when the value could not be written; GetLastError then gives the
// system's code.
bool WriteRegString(const std::wstring& name, const std::wstring& value);
bool ReadRegString(const std::wstring& name, DWORD& type, std::wstring& value);

}  // namespace Utils
