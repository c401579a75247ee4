/*
 * Asks the system about the drive holding a directory and keeps its three counts in public fields,
 * which keep their earlier values when the call fails.
 */
#include "utils/disk_space.h"

#include <windows.h>

#include "utils/log.h"

namespace Utils {

bool HardDiskManager::CheckFreeSpace(const std::wstring& directory) {
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, &total, &totalFree)) {
    DEBUG_LOG(L"HardDiskManager::CheckFreeSpace FAIL code=%ld\r\n", static_cast<long>(::GetLastError()));
    return false;
  }
  // The space available to this caller, which quotas can make smaller than the drive's total free
  // space.
  freeBytesAvailable = available.QuadPart;
  totalBytes = total.QuadPart;
  totalFreeBytes = totalFree.QuadPart;
  return true;
}

}  // namespace Utils
