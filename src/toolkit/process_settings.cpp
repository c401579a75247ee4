// The toolkit's process-wide settings, and the paint managers of the UI
// thread's windows that see the modal loops' messages first.
#include "toolkit/paint_manager.h"

#include <algorithm>
#include <vector>

namespace SkinUI {
namespace {

HINSTANCE g_instance = nullptr;
SkinResourceKind g_resourceKind = SkinResourceKind::Packed;
std::wstring g_resourceFolder;
std::vector<CPaintManager*> g_managers;
bool g_focusCues = false;
int g_dpiOverride = 0;

}  // namespace

void CPaintManager::SetInstance(HINSTANCE instance) { g_instance = instance; }

HINSTANCE CPaintManager::GetInstance() { return g_instance != nullptr ? g_instance : ::GetModuleHandleW(nullptr); }

void CPaintManager::SetResourceKind(SkinResourceKind kind) { g_resourceKind = kind; }

SkinResourceKind CPaintManager::GetResourceKind() { return g_resourceKind; }

void CPaintManager::SetResourceFolder(const std::wstring& folder) {
  g_resourceFolder = folder;
  if (!g_resourceFolder.empty() && g_resourceFolder.back() != L'\\') g_resourceFolder += L'\\';
}

std::wstring CPaintManager::GetResourceFolder() {
  if (!g_resourceFolder.empty()) return g_resourceFolder;
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(GetInstance(), path, MAX_PATH);
  std::wstring folder(path, n < MAX_PATH ? n : 0);
  const size_t slash = folder.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
  return folder;
}

void CPaintManager::SetDpiOverride(int dpi) { g_dpiOverride = dpi >= 48 && dpi <= 960 ? dpi : 0; }

int CPaintManager::DpiForWindow(HWND window) {
  if (g_dpiOverride != 0) return g_dpiOverride;
  // Windows 10 1607 and later; looked up so the program still starts on
  // older systems.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const GetDpiForWindowFn getDpiForWindow = [] {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<GetDpiForWindowFn>(
                                   reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
  }();
  UINT dpi = 0;
  if (getDpiForWindow != nullptr && window != nullptr) dpi = getDpiForWindow(window);
  if (dpi == 0) {
    HDC screen = ::GetDC(nullptr);
    if (screen != nullptr) {
      dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSY));
      ::ReleaseDC(nullptr, screen);
    }
  }
  return dpi >= 48 && dpi <= 960 ? static_cast<int>(dpi) : 96;
}

int CPaintManager::DpiOfWindow(HWND window) {
  for (CPaintManager* m : g_managers) {
    if (m->window_ != nullptr && m->window_ == window) return m->dpi_;
  }
  return DpiForWindow(window);
}

void CPaintManager::SetFocusCues(bool shown) {
  if (g_focusCues == shown) return;
  g_focusCues = shown;
  for (CPaintManager* m : g_managers) m->InvalidateFocusRing(m->focus_);
}

bool CPaintManager::FocusCuesShown() { return g_focusCues; }

bool CPaintManager::TranslateMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return false;
  const std::vector<CPaintManager*> managers = g_managers;
  for (CPaintManager* m : managers) {
    if (std::find(g_managers.begin(), g_managers.end(), m) == g_managers.end()) continue;
    HWND w = m->window_;
    if (w == nullptr || (msg->hwnd != w && !::IsChild(w, msg->hwnd))) continue;
    LRESULT result = 0;
    if (m->PreMessageHandler(msg->message, msg->wParam, msg->lParam, result)) return true;
    if (msg->hwnd != w) {
      // A text field of the window: Tab, Enter and Escape keep their
      // meaning for the window, the other keys are typing.
      if (msg->message == WM_KEYDOWN) {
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
  return false;
}

void CPaintManager::Register(CPaintManager* manager) {
  if (std::find(g_managers.begin(), g_managers.end(), manager) == g_managers.end()) g_managers.push_back(manager);
}

void CPaintManager::Unregister(CPaintManager* manager) {
  g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), manager), g_managers.end());
}

}  // namespace SkinUI
