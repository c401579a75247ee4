#include "app/search_path.h"

#include <windows.h>

#include <string>

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Looked up once, for the life of the process.
SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesEntry() {
  static const auto entry = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                   reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  }();
  return entry;
}

// Loaded from the system folder up front, so that later loads by name (by
// the system itself, for example for themes or the shell) find them.
const wchar_t* const kPreloaded[] = {L"version.dll", L"ws2_32.dll",  L"sxs.dll",
                                     L"dwmapi.dll",  L"msimg32.dll", L"d3d8.dll",
                                     L"ieframe.dll", L"ws2help.dll", L"WindowsCodecs.dll"};

void LoadFromSystemFolder(const std::wstring& systemFolder, const wchar_t* name) {
  // A library the system does not have is skipped; loaded ones stay loaded.
  ::LoadLibraryW((systemFolder + L"\\" + name).c_str());
}

}  // namespace

const wchar_t* const kDelayLoadedLibraries[] = {L"netapi32.dll", L"wtsapi32.dll", L"secur32.dll",
                                                L"crypt32.dll",  L"bcrypt.dll",   L"urlmon.dll",
                                                L"msimg32.dll",  L"wintrust.dll", nullptr};

void HardenLibrarySearch() {
  const SetDefaultDllDirectoriesFn setDefault = SetDefaultDllDirectoriesEntry();
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");

  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring systemFolder(folder, length);
  for (const wchar_t* name : kPreloaded) LoadFromSystemFolder(systemFolder, name);
  if (setDefault == nullptr) {
    for (const wchar_t* const* name = kDelayLoadedLibraries; *name != nullptr; ++name) {
      LoadFromSystemFolder(systemFolder, *name);
    }
  }
}
