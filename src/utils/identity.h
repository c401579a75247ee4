#pragma once
// Who runs the installer, and new identifiers.

#include <string>

namespace Utils {

bool IsAdminGroupMember();
bool IsAdminUser(const std::wstring& userName);
bool GetConsoleUserName(std::wstring& userName);

// 32 hexadecimal digits of a new GUID (third group lower case).
std::wstring NewGuidString();

}  // namespace Utils
