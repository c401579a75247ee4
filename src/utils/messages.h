#pragma once
// Keeping a thread's windows responsive while it waits.

#include <windows.h>

namespace Utils {

// Dispatches the thread's pending messages for about 100 ms, while the window
// (if one is given) exists. A WM_QUIT taken is posted again.
bool PumpMessages(HWND window);

}  // namespace Utils
