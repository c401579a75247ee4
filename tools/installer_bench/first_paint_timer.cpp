// first_paint_timer: time from a program's start to the first complete paint
// of its window, measured from outside the program and so the same way for
// any program.
//
//   first_paint_timer CLASS PROGRAM [ARGUMENTS...]
//
// Starts PROGRAM, waits for its visible top-level window of class CLASS and
// then reads what the screen shows in the window's rectangle every
// millisecond or so until the picture has not changed for a second. The
// first complete paint is the first moment the screen showed that final
// picture. Prints (milliseconds since the process was created):
//   window_shown <ms>
//   first_complete_paint <ms>
//   pictures <number of different pictures seen>
// and ends the program. Exit code 0, 1 when the program or its window did
// not come, 2 for bad arguments.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/gdi_resource.h"
#include "utils/handle.h"

namespace {

double Ms(LONGLONG ticks) {
  static LARGE_INTEGER frequency{};
  if (frequency.QuadPart == 0) ::QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return t.QuadPart;
}

struct Search {
  DWORD pid;
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM context) {
  auto* s = reinterpret_cast<Search*>(context);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  wchar_t cls[256] = {};
  ::GetClassNameW(window, cls, 256);
  if (pid == s->pid && ::IsWindowVisible(window) && std::wstring(cls) == s->cls) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// Reads the screen inside a rectangle into a reused bitmap.
class ScreenReader {
 public:
  ScreenReader() : screen_(nullptr), memory_(::CreateCompatibleDC(screen_.get())) {}

  // FNV-1a of the pixels, or 0 when the screen could not be read.
  uint64_t Read(const RECT& r) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return 0;
    if (width != width_ || height != height_) {
      selected_.reset();
      bitmap_.reset();
      width_ = height_ = 0;
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = width;
      bi.bmiHeader.biHeight = -height;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bitmap_.reset(::CreateDIBSection(memory_.get(), &bi, DIB_RGB_COLORS, &bits_, nullptr, 0));
      if (!bitmap_) return 0;
      selected_ = Utils::SelectedObject(memory_.get(), bitmap_.get());
      width_ = width;
      height_ = height;
    }
    if (!::BitBlt(memory_.get(), 0, 0, width, height, screen_.get(), r.left, r.top, SRCCOPY)) return 0;
    ::GdiFlush();
    uint64_t hash = 1469598103934665603ull;
    const auto* p = static_cast<const uint32_t*>(bits_);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
      hash = (hash ^ (p[i] & 0xFFFFFFu)) * 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
  }

 private:
  // Declared so that they go in the reverse order: the bitmap is put out
  // of the DC before either is deleted.
  Utils::WindowDC screen_;
  Utils::UniqueMemoryDC memory_;
  Utils::UniqueBitmap bitmap_;
  Utils::SelectedObject selected_;
  void* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: first_paint_timer CLASS PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
  for (int i = 3; i < argc; ++i) commandLine += L" \"" + std::wstring(argv[i]) + L"\"";

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const LONGLONG start = Now();
  if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", ::GetLastError());
    return 1;
  }
  Utils::UniqueHandle process(pi.hProcess), thread(pi.hThread);

  Search search{pi.dwProcessId, argv[1], nullptr};
  while (search.found == nullptr && Ms(Now() - start) < 30000) {
    ::EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) ::Sleep(1);
  }
  if (search.found == nullptr) {
    std::fputs("no window of that class came\n", stderr);
    ::TerminateProcess(process.get(), 1);
    return 1;
  }
  const double shown = Ms(Now() - start);

  struct Picture {
    double ms;
    uint64_t hash;
  };
  std::vector<Picture> pictures;
  ScreenReader reader;
  double lastChange = shown;
  while (true) {
    const double now = Ms(Now() - start);
    if (now - lastChange > 1000 || now > 30000) break;
    RECT r{};
    ::GetWindowRect(search.found, &r);
    const uint64_t hash = reader.Read(r);
    if (hash != 0 && (pictures.empty() || pictures.back().hash != hash)) {
      pictures.push_back({now, hash});
      lastChange = now;
    }
    ::Sleep(1);
  }
  ::TerminateProcess(process.get(), 0);
  ::WaitForSingleObject(process.get(), 10000);
  if (pictures.empty()) {
    std::fputs("the screen could not be read\n", stderr);
    return 1;
  }
  double complete = pictures.back().ms;
  for (const Picture& p : pictures) {
    if (p.hash == pictures.back().hash) {
      complete = p.ms;
      break;
    }
  }
  std::printf("window_shown %.1f\nfirst_complete_paint %.1f\npictures %zu\n", shown, complete, pictures.size());
  return 0;
}
