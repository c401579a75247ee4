#pragma once

#include <string>

#include "analytics/tracker/analytics_tracker.h"
#include "utils/handle.h"

namespace zelto {
namespace analytics {

// The log file, created empty when missing and held open while the tracker
// lives. Nothing is written to it.
class NativeTrackLogger : public TrackLogger {
 public:
  explicit NativeTrackLogger(const std::string& path);
  bool isOpen() const override { return static_cast<bool>(file_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Utils::UniqueFileHandle file_;
};

}  // namespace analytics
}  // namespace zelto
