#include "toolkit/skin_archive_prefetch.h"

#include "toolkit/skin_archive.h"
#include "utils/thread.h"

namespace SkinUI {

CSkinArchivePrefetch::CSkinArchivePrefetch(HMODULE module, UINT resourceId)
    : thread_(std::make_unique<Utils::Thread>(nullptr, L"SkinArchive", [module, resourceId](void*) {
        CSkinArchive::Instance().OpenFromResource(module, resourceId);
      })) {
  thread_->Resume();
}

CSkinArchivePrefetch::~CSkinArchivePrefetch() = default;

}  // namespace SkinUI
