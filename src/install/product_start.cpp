#include "install/product_start.h"

#include "install/paths.h"
#include "utils/desktop_user.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/publisher_check.h"

bool StartCheckedProduct(const std::wstring& exe, const Utils::PublisherPolicy& publisher,
                         const ProductStarter& start) {
  if (!publisher.Named()) return start(exe, nullptr);
  DWORD error = ERROR_SUCCESS;
  const std::unique_ptr<Utils::HeldFile> held = Utils::HeldFile::OpenForReading(exe, &error);
  if (!held) {
    DEBUG_LOG_LINE(L"product not started: %s cannot be held (%lu)", exe.c_str(), error);
    return false;
  }
  const Utils::SignatureVerdict verdict = Utils::VerifyPublisher(held->Handle(), exe, publisher);
  if (!verdict.Trusted()) {
    DEBUG_LOG_LINE(L"product not started: %s: %s", exe.c_str(), verdict.Describe().c_str());
    return false;
  }
  return start(exe, held.get());
}

bool StartProductAsUser(const std::wstring& exe, const Utils::HeldFile* image) {
  return Utils::StartAsDesktopUser(exe, InstallPaths::ParentFolder(exe), image) != Utils::DesktopStart::kNotStarted;
}
