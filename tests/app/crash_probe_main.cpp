// The installer with a fault right before its main window: everything the
// shipped program sets up (crash filter, analytics, switches, toolkit) is
// in place when it faults.
#include <windows.h>

#include "app/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  EntryOptions options;
  options.beforeWindow = [] { ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr); };
  return RunInstaller(instance, options);
}
