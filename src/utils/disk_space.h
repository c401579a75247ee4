#pragma once
// Free space on a drive, as the system reports it.

#include <cstdint>
#include <string>

namespace Utils {

class HardDiskManager {
 public:
  virtual ~HardDiskManager() = default;
  // Fills the three counts for the directory; false (and a log record) when
  // the system cannot answer.
  bool CheckFreeSpace(const std::wstring& directory);

  uint64_t freeBytesAvailable = 0;
  uint64_t totalBytes = 0;
  uint64_t totalFreeBytes = 0;
};

}  // namespace Utils
