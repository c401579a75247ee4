// window_probe: what the system knows about the installer's windows and
// processes, for the GUI tests that drive it from outside (X11 sees neither
// window classes nor owners). Output is UTF-8, tab-separated, one line each.
//
//   window_probe windows        every visible top-level window:
//                               hwnd pid class title left,top,right,bottom owner flags
//                               (flags: e enabled, f foreground)
//   window_probe processes      pid exe, for every process
//   window_probe post HWND MSG  posts MSG (decimal) to HWND, as another program would
//
// Exit code 0, 1 when a post fails, 2 for bad arguments.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "utils/handle.h"
#include "utils/text.h"

namespace {

void PrintLine(const std::wstring& line) {
  const std::string utf8 = Utils::WideToNarrow(line + L"\n", CP_UTF8);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

std::wstring Hex(const void* p) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
  if (!::IsWindowVisible(window)) return TRUE;
  wchar_t className[256] = {};
  ::GetClassNameW(window, className, 256);
  wchar_t title[512] = {};
  ::GetWindowTextW(window, title, 512);
  for (wchar_t* c = title; *c; ++c) {
    if (*c == L'\t' || *c == L'\r' || *c == L'\n') *c = L' ';
  }
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  RECT r{};
  ::GetWindowRect(window, &r);
  std::wstring flags;
  if (::IsWindowEnabled(window)) flags += L'e';
  if (::GetForegroundWindow() == window) flags += L'f';
  wchar_t rect[96];
  std::swprintf(rect, 96, L"%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
  PrintLine(Hex(window) + L"\t" + std::to_wstring(pid) + L"\t" + className + L"\t" + title + L"\t" + rect + L"\t" +
            Hex(::GetWindow(window, GW_OWNER)) + L"\t" + flags);
  return TRUE;
}

int Processes() {
  Utils::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    PrintLine(std::to_wstring(entry.th32ProcessID) + L"\t" + entry.szExeFile);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"windows" && argc == 2) {
    ::EnumWindows(PrintWindow, 0);
    return 0;
  }
  if (command == L"processes" && argc == 2) return Processes();
  if (command == L"post" && argc == 4) {
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(argv[2], nullptr, 16)));
    const UINT message = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10));
    return ::PostMessageW(window, message, 0, 0) ? 0 : 1;
  }
  std::fputs("usage: window_probe windows | processes | post HWND MSG\n", stderr);
  return 2;
}
