#include "flow/preinstall_checks.h"

#include <tlhelp32.h>

#include <cstdlib>

#include "install/product_start.h"
#include "utils/disk_space.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/network.h"

std::wstring DriveOf(const std::wstring& path) {
  wchar_t drive[_MAX_DRIVE] = {};
  // The path part is not needed; paths too long for the splitter have no
  // drive anyone could ask about either.
  if (_wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, nullptr, 0, nullptr, 0, nullptr, 0) != 0) return L"";
  return drive;
}

DWORD FindProcessByName(const std::wstring& exeName) {
  Utils::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (exeName == entry.szExeFile) return entry.th32ProcessID;
  }
  return 0;
}

PreinstallChecks PreinstallChecks::System() {
  PreinstallChecks checks;
  checks.findProcess = FindProcessByName;
  checks.createDirectories = [](const std::wstring& folder) { return Utils::CreateDirectories(folder); };
  checks.freeSpace = [](const std::wstring& drive, uint64_t& freeBytesAvailable) {
    // "D:" alone would mean the current folder of that drive: ask for its root.
    Utils::HardDiskManager disk;
    if (!disk.CheckFreeSpace(drive + L"\\")) return false;
    freeBytesAvailable = disk.freeBytesAvailable;
    return true;
  };
  checks.checkNetwork = [] { return Utils::CheckNetwork(); };
  checks.tickCount = [] { return static_cast<uint64_t>(::GetTickCount64()); };
  checks.startProduct = StartProductAsUser;
  return checks;
}
