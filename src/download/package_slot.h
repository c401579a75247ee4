#pragma once
// Where a downloader keeps the checked package, held, from its 1003 until
// the pipeline takes it (on the downloader's own thread, or at the latest
// when the downloader runs again or goes).

#include <memory>
#include <mutex>

#include "utils/held_file.h"

class CPackageSlot {
 public:
  void Put(std::unique_ptr<Utils::HeldFile> package) {
    std::lock_guard<std::mutex> lock(mutex_);
    package_ = std::move(package);
  }
  std::unique_ptr<Utils::HeldFile> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(package_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Utils::HeldFile> package_;
};
