#pragma once
// The installer's entry routine: start-up, the main window, shutdown.

#include <windows.h>

#include <functional>

// Exit codes.
constexpr int kExitNormal = 0;
constexpr int kExitOtherInstance = -1;  // another installer of the product runs
constexpr int kExitNoWindow = 1;        // a window could not be made (as for a skin that cannot be built)

struct EntryOptions {
  // Run once start-up is complete, just before the main window is made.
  std::function<void()> beforeWindow;
  // Replaces curl's global initialisation and gives its CURLcode (empty:
  // the real one).
  std::function<int()> curlInit;
};

int RunInstaller(HINSTANCE instance, const EntryOptions& options = EntryOptions());
