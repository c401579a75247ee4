// Opens one skinned window from the test archive and closes it again.
// Usage: toolkit_probe <skin file> [resource id [prefetch]]
// With "prefetch" the archive is read ahead on a worker thread, as the
// installer does.
// Exit codes: 0 the skin was built, 3 the window stayed empty, 2 no window,
// 4 the archive was decoded more than once; a skin that cannot be built ends
// the process inside the toolkit.
#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

#include "toolkit/skin_archive.h"
#include "toolkit/skin_archive_prefetch.h"
#include "toolkit/skin_window_base.h"

namespace {
class CProbeWindow : public SkinUI::CSkinWindowBase {
 public:
  CProbeWindow(SkinUI::CProcessSettings& settings, std::wstring skin, UINT id)
      : CSkinWindowBase(settings), skin_(std::move(skin)), id_(id) {}
  std::wstring GetSkinFolder() const override { return L""; }
  std::wstring GetSkinFile() const override { return skin_; }
  UINT GetResourceID() const override { return id_; }
  std::wstring GetWindowClassName() const override { return L"ToolkitProbeWnd"; }

 private:
  std::wstring skin_;
  UINT id_;
};
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const UINT id = argc > 2 ? static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)) : 147;
  SkinUI::CProcessSettings settings(::GetModuleHandleW(nullptr));
  std::unique_ptr<SkinUI::CSkinArchivePrefetch> prefetch;
  if (argc > 3 && std::wcscmp(argv[3], L"prefetch") == 0) {
    prefetch = std::make_unique<SkinUI::CSkinArchivePrefetch>(settings, id);
  }
  CProbeWindow window(settings, argv[1], id);
  if (window.Create(nullptr, L"probe", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0) == nullptr) return 2;
  if (!window.IsSkinBuilt()) return 3;
  return SkinUI::CSkinArchive::Instance().OpenCount() == 1 ? 0 : 4;
}
