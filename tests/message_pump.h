#pragma once
// Message pumping and input for the tests of skinned windows.

#include <windows.h>

#include <functional>

#include "toolkit/process_settings.h"

// The settings the test program's windows are made with unless a test
// makes its own (this program's resources, packed skins).
inline SkinUI::CProcessSettings& TestSettings() {
  static SkinUI::CProcessSettings settings;
  return settings;
}

// Dispatches messages (through the pre-translation of the settings' windows,
// as the modal loops do) until done() is true or the time is up; false on
// time-out.
inline bool PumpUntil(SkinUI::CProcessSettings& settings, const std::function<bool()>& done, DWORD timeoutMs = 5000) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!settings.TranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (done()) return true;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
  return PumpUntil(TestSettings(), done, timeoutMs);
}

inline void PumpFor(SkinUI::CProcessSettings& settings, DWORD ms) {
  PumpUntil(
      settings, [] { return false; }, ms);
}

inline void PumpFor(DWORD ms) { PumpFor(TestSettings(), ms); }

// Client point to the lParam of a mouse message.
inline LPARAM MousePoint(int x, int y) { return MAKELPARAM(x, y); }

// Real input messages: the pointer moves to a client point and clicks.
inline void Click(HWND hwnd, int x, int y) {
  ::PostMessageW(hwnd, WM_MOUSEMOVE, 0, MousePoint(x, y));
  ::PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MousePoint(x, y));
  ::PostMessageW(hwnd, WM_LBUTTONUP, 0, MousePoint(x, y));
}
