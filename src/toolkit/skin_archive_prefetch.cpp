/*
 * Reads the skin archive and decodes announced images on a worker thread. The images are announced
 * before that thread is resumed, because Prepare stops at the end of the entry list it sees.
 */
#include "toolkit/skin_archive_prefetch.h"

#include "toolkit/skin_archive.h"
#include "toolkit/skin_image.h"
#include "utils/thread.h"

namespace SkinUI {

CSkinArchivePrefetch::CSkinArchivePrefetch(const CProcessSettings& settings, UINT resourceId,
                                           const std::vector<std::wstring>& images)
    : thread_(
          std::make_unique<Utils::Thread>(nullptr, L"SkinArchive", [module = settings.Instance(), resourceId](void*) {
            if (CSkinArchive::Instance().OpenFromResource(module, resourceId)) CPreparedImages::Instance().Prepare();
            // Whatever could not be prepared, the windows decode themselves.
            CPreparedImages::Instance().Cancel();
          })) {
  const int dpi = settings.DpiForWindow(nullptr);
  for (const std::wstring& image : images) CPreparedImages::Instance().Announce(image, dpi);
  // If the thread cannot start, every announced entry is marked done, so a cache calling Take does
  // not wait on it.
  if (!thread_->Resume()) CPreparedImages::Instance().Cancel();
}

// Defined here rather than in the header because the unique_ptr's destructor needs Utils::Thread
// to be a complete type.
CSkinArchivePrefetch::~CSkinArchivePrefetch() = default;

}  // namespace SkinUI
