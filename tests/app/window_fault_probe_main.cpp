// The installer whose main window fails while it is made, as the variable
// LUMAVOX_WINDOW_FAULT says: "refused" (the system makes no window) or
// "destroyed" (the window goes again inside its creation, after its skin
// was built). Everything else is the shipped program.
#include <windows.h>

#include <string>

#include "app/entry.h"

namespace {

HHOOK hook = nullptr;

bool IsMainWindowClass(HWND window) {
  wchar_t name[64] = {};
  return ::GetClassNameW(window, name, 64) > 0 && std::wstring(name) == L"MainWnd";
}

LRESULT CALLBACK RefuseCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && IsMainWindowClass(reinterpret_cast<HWND>(wParam))) return 1;
  return ::CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CALLBACK DestroyAfterCreate(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && message->message == WM_CREATE && IsMainWindowClass(message->hwnd))
    ::DestroyWindow(message->hwnd);
  return ::CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  EntryOptions options;
  options.beforeWindow = [] {
    wchar_t fault[32] = {};
    ::GetEnvironmentVariableW(L"LUMAVOX_WINDOW_FAULT", fault, 32);
    if (std::wstring(fault) == L"refused") {
      hook = ::SetWindowsHookExW(WH_CBT, RefuseCreation, nullptr, ::GetCurrentThreadId());
    } else if (std::wstring(fault) == L"destroyed") {
      hook = ::SetWindowsHookExW(WH_CALLWNDPROCRET, DestroyAfterCreate, nullptr, ::GetCurrentThreadId());
    }
  };
  return RunInstaller(instance, options);
}
