/*
 * Drains the calling thread's queue for at most about 100 ms, stopping early on WM_QUIT or once
 * the given window is destroyed.
 */
#include "utils/messages.h"

namespace Utils {

bool PumpMessages(HWND window) {
  const ULONGLONG begin = ::GetTickCount64();
  bool got = false;
  MSG msg;
  while (!window || ::IsWindow(window)) {
    got = ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
    if (got) {
      if (msg.message == WM_QUIT) {
        // The owner's loop still has to see it.
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    } else {
      ::Sleep(1);
    }
    if (::GetTickCount64() - begin > 100) break;
  }
  // True when the last look at the queue took a message.
  return got;
}

}  // namespace Utils
