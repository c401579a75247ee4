#include "analytics/tracker/native_track_logger.h"

#include <windows.h>

#include "utils/desktop_user.h"
#include "utils/text.h"

namespace zelto {
namespace analytics {

NativeTrackLogger::NativeTrackLogger(const std::string& path) : path_(path) {
  // The file lies in the user's profile: made and opened as the user.
  const Utils::CDesktopUserScope user(L"analytics log");
  if (!user.Proceed()) return;
  file_.reset(::CreateFileW(Utils::NarrowToWide(path, CP_UTF8).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace analytics
}  // namespace zelto
