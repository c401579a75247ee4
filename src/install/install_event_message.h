#pragma once
// How pipeline events reach the main window.

#include <windows.h>

#include <cstdint>
#include <string>

#include "events/install_event.h"

// Posts a copy of the event to the window without waiting. A record that
// cannot be posted (no window, or the window is gone) is deleted at once;
// false then.
bool PostInstallEvent(HWND window, int32_t code, double value, const std::wstring& text);

// The window's callback for the pipeline: posts every event to the window.
InstallEventCallback MakePostingCallback(HWND window);
