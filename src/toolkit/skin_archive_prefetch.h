#pragma once
// Reads the skin archive on a worker thread while the first skinned window
// is still being made: decoding the solid block is several milliseconds of
// work that the window would otherwise do inside its creation.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/process_settings.h"

namespace Utils {
class Thread;
}

namespace SkinUI {

class CSkinArchivePrefetch {
 public:
  // Starts reading the archive of the settings' module's resource; the first window
  // then finds it open, or waits on the archive's lock for the read under
  // way. Without a thread nothing happens and the window reads it itself.
  // The images named are decoded there too, at the scale the first window
  // will most likely have (the one the settings give a new window).
  CSkinArchivePrefetch(const CProcessSettings& settings, UINT resourceId, const std::vector<std::wstring>& images = {});
  // Waits for the read.
  ~CSkinArchivePrefetch();
  CSkinArchivePrefetch(const CSkinArchivePrefetch&) = delete;
  CSkinArchivePrefetch& operator=(const CSkinArchivePrefetch&) = delete;

 private:
  std::unique_ptr<Utils::Thread> thread_;
};

}  // namespace SkinUI
