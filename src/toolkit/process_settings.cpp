/*
 * Holds the settings that the skinned windows of a process share, and the list of paint managers
 * whose windows currently exist. Managers add and remove themselves through the friend-only
 * Register and Unregister. TranslateMessage uses that list to offer each modal-loop message to the
 * manager whose window, or one of its child windows, is the target. SetFocusCues uses the same
 * list to repaint every window's focus ring. The DPI lookups try an override first, then the
 * window's own DPI, then the screen's DPI.
 */
#include "toolkit/process_settings.h"

#include <algorithm>

#include "toolkit/paint_manager.h"
#include "utils/gdi_resource.h"

namespace SkinUI {

CProcessSettings::CProcessSettings(HINSTANCE instance, SkinResourceKind kind)
    : instance_(instance), resourceKind_(kind) {}

// A null instance means the executable's own module.
HINSTANCE CProcessSettings::Instance() const { return instance_ != nullptr ? instance_ : ::GetModuleHandleW(nullptr); }

void CProcessSettings::SetResourceFolder(const std::wstring& folder) {
  resourceFolder_ = folder;
  // Ending the folder with "\" lets callers append a file name directly. An empty folder stays
  // empty, so ResourceFolder falls back to the executable's folder.
  if (!resourceFolder_.empty() && resourceFolder_.back() != L'\\') resourceFolder_ += L'\\';
}

std::wstring CProcessSettings::ResourceFolder() const {
  if (!resourceFolder_.empty()) return resourceFolder_;
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(Instance(), path, MAX_PATH);
  // A result of MAX_PATH means the path was truncated, and it is then treated as unknown, the same
  // as a failed call (n = 0). Either way the returned folder is empty.
  std::wstring folder(path, n < MAX_PATH ? n : 0);
  const size_t slash = folder.find_last_of(L"\\/");
  // The slash is kept, so "C:\app\x.exe" gives "C:\app\".
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
  return folder;
}

// For example, 144 is kept, while 1000 or 0 clears the override.
void CProcessSettings::SetDpiOverride(int dpi) { dpiOverride_ = dpi >= 48 && dpi <= 960 ? dpi : 0; }

int CProcessSettings::DpiForWindow(HWND window) const {
  if (dpiOverride_ != 0) return dpiOverride_;
  // Windows 10 1607 and later; looked up so the program still starts on
  // older systems.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Resolved once per process, on first use; a static local is initialized only once, even across
  // threads.
  static const GetDpiForWindowFn getDpiForWindow = [] {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<GetDpiForWindowFn>(
                                   reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
  }();
  UINT dpi = 0;
  if (getDpiForWindow != nullptr && window != nullptr) dpi = getDpiForWindow(window);
  // A missing function, a null window or a failed call all fall back to the screen DPI.
  if (dpi == 0) {
    const Utils::WindowDC screen(nullptr);
    if (screen) dpi = static_cast<UINT>(::GetDeviceCaps(screen.get(), LOGPIXELSY));
  }
  // A value outside the range becomes 96, the DPI at which skin sizes are given.
  return dpi >= 48 && dpi <= 960 ? static_cast<int>(dpi) : 96;
}

int CProcessSettings::DpiOfWindow(HWND window) const {
  // A window with a registered manager reports the DPI its skin is laid out at, which can differ
  // from a fresh system query.
  for (const CPaintManager* m : managers_) {
    if (m->GetPaintWindow() != nullptr && m->GetPaintWindow() == window) return m->GetDpi();
  }
  return DpiForWindow(window);
}

void CProcessSettings::SetFocusCues(bool shown) {
  if (focusCues_ == shown) return;
  focusCues_ = shown;
  // Each window repaints only its focus ring, so turning the cues on or off shows up at once.
  for (CPaintManager* m : managers_) m->InvalidateFocusRing(m->GetFocus());
}

bool CProcessSettings::TranslateMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return false;
  // A handler may close windows (and so unregister managers) on the way.
  const std::vector<CPaintManager*> managers = managers_;
  for (CPaintManager* m : managers) {
    if (std::find(managers_.begin(), managers_.end(), m) == managers_.end()) continue;
    HWND w = m->GetPaintWindow();
    // The message belongs to a manager when it targets the manager's window or any window inside
    // it.
    if (w == nullptr || (msg->hwnd != w && !::IsChild(w, msg->hwnd))) continue;
    LRESULT result = 0;
    if (m->PreMessageHandler(msg->message, msg->wParam, msg->lParam, result)) return true;
    if (msg->hwnd != w) {
      // A text field of the window: Tab, Enter and Escape keep their
      // meaning for the window, the other keys are typing.
      if (msg->message == WM_KEYDOWN) {
        // Any key pressed in a child window turns the focus cues on, for every window.
        ShowFocusCues();
        if (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN) {
          m->HandleNavigationKey(msg->wParam);
          return true;
        }
      } else if (msg->message == WM_CHAR && (msg->wParam == L'\t' || msg->wParam == 27 || msg->wParam == L'\r')) {
        return true;
      }
    }
  }
  // Messages for windows that no manager owns are dispatched normally.
  return false;
}

void CProcessSettings::Register(CPaintManager* manager) {
  // Registering twice has no extra effect; Unregister removes every copy of the pointer.
  if (std::find(managers_.begin(), managers_.end(), manager) == managers_.end()) managers_.push_back(manager);
}

void CProcessSettings::Unregister(CPaintManager* manager) {
  managers_.erase(std::remove(managers_.begin(), managers_.end(), manager), managers_.end());
}

}  // namespace SkinUI
