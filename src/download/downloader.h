#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "download/install_event.h"

namespace Utils {
class HeldFile;
}

// A package downloader. Start begins (or begins again) the download on a
// worker thread and returns at once; results arrive only through the
// callback given at construction (events 1001 to 1006).
class CDownloader {
 public:
  virtual ~CDownloader() = default;
  virtual void Start() = 0;
  // After a 1003: the package, held since it was checked so that nobody can
  // change it before it has started; the caller starts it while holding it.
  // Null when no checked package waits (or it was taken already).
  virtual std::unique_ptr<Utils::HeldFile> TakePackage() = 0;
};

// 2: CWinDownloader, 3: CMTCurlDownloader, anything else: CCurlDownloader.
std::unique_ptr<CDownloader> CreateDownloader(int32_t downloadType, InstallEventCallback callback,
                                              const std::wstring& url, const std::wstring& savePath);
