// The installer whose curl initialisation fails, and takes a second to do
// so: the window comes up without waiting for it, and the downloads that
// need curl learn of the failure before they start.
#include <windows.h>

#include "app/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  EntryOptions options;
  options.curlInit = [] {
    ::Sleep(1000);
    return 2;  // CURLE_FAILED_INIT
  };
  return RunInstaller(instance, options);
}
