/*
 * Binds a C++ object to one Win32 window and routes that window's messages to virtual handlers.
 * Create registers the class once per name and passes the object as the creation parameter.
 * WindowProc stores that pointer in GWLP_USERDATA at WM_NCCREATE and sends later messages to
 * HandleMessage. HandleMessage records a WM_CLOSE's wParam as the close code, which Close sets and
 * ShowModal returns. At WM_NCDESTROY the pointer is cleared and OnFinalMessage runs last, so the
 * object may be deleted there.
 */
#include "toolkit/native_window.h"

#include <algorithm>
#include <utility>

namespace SkinUI {

CNativeWindow::~CNativeWindow() {
  if (hwnd_ != nullptr && ::IsWindow(hwnd_)) {
    // The object goes first: the window must no longer call into it.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

bool CNativeWindow::RegisterWindowClass() {
  const std::wstring name = GetWindowClassName();
  HINSTANCE instance = settings_.Instance();
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  // A class of this name already registered in the module is reused as it is, style and procedure
  // included.
  if (::GetClassInfoExW(instance, name.c_str(), &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &CNativeWindow::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name.c_str();
  // A registration by someone else between the lookup and this call also counts as success.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CNativeWindow::Create(HWND parent, const wchar_t* title, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                           HMENU menu) {
  // One window per object: Create fails while a window is attached.
  if (hwnd_ != nullptr || !RegisterWindowClass()) return nullptr;
  const std::wstring name = GetWindowClassName();
  ::CreateWindowExW(exStyle, name.c_str(), title, style, x, y, cx, cy, parent, menu, settings_.Instance(), this);
  // hwnd_ is filled in by WindowProc at WM_NCCREATE, inside CreateWindowExW, and cleared at
  // WM_NCDESTROY, so a window destroyed during its creation returns null.
  return hwnd_;
}

void CNativeWindow::ShowWindow(bool show, bool takeFocus) {
  if (hwnd_ == nullptr) return;
  ::ShowWindow(hwnd_, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CNativeWindow::ShowModal() {
  // Kept locally because hwnd_ becomes null at WM_NCDESTROY while this loop still tests
  // IsWindow(self).
  HWND self = hwnd_;
  if (self == nullptr) return closeCode_;
  HWND owner = ::GetWindow(self, GW_OWNER);
  // Tells WindowProc to enable the owner again at WM_DESTROY, before the window is gone.
  modal_ = true;
  ::ShowWindow(self, SW_SHOWNORMAL);
  if (owner != nullptr) ::EnableWindow(owner, FALSE);
  MSG msg{};
  bool quit = false;
  while (::IsWindow(self)) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT; it is remembered and posted again after the loop so the
    // outer loop ends too.
    if (got == 0) {
      quit = true;
      break;
    }
    // -1 is an error from GetMessageW; the loop ends instead of spinning on it.
    if (got == -1) break;
    // A true result means the settings consumed the message, for example as a dialog key, so it is
    // neither translated nor dispatched.
    if (!settings_.TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (owner != nullptr) {
    ::EnableWindow(owner, TRUE);
    ::SetFocus(owner);
  }
  if (quit) ::PostQuitMessage(static_cast<int>(msg.wParam));
  return closeCode_;
}

void CNativeWindow::Close(UINT code) {
  // Posted, not sent, so the close happens in the message loop; the code arrives as wParam and
  // HandleMessage stores it.
  if (hwnd_ != nullptr && ::IsWindow(hwnd_)) ::PostMessageW(hwnd_, WM_CLOSE, code, 0);
}

void CNativeWindow::CenterWindow() {
  if (hwnd_ == nullptr) return;
  RECT rc;
  ::GetWindowRect(hwnd_, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT work = mi.rcWork;
  RECT centre = work;
  HWND owner = ::GetWindow(hwnd_, GW_OWNER);
  // An owner not shown yet (still inside its creation) counts: its position
  // is already where it will appear.
  if (owner != nullptr && !::IsIconic(owner)) ::GetWindowRect(owner, &centre);
  // Example: centre left 0, right 1920, window width 800 gives x = 960 - 400 = 560.
  int x = (centre.left + centre.right) / 2 - w / 2;
  int y = (centre.top + centre.bottom) / 2 - h / 2;
  // Inside the work area; a window larger than it keeps its top-left corner.
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  // Already there (centred once in its initialisation): no move to make.
  if (x == rc.left && y == rc.top) return;
  ::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CNativeWindow::SetIcon(UINT resourceId) {
  if (hwnd_ == nullptr) return;
  HINSTANCE instance = settings_.Instance();
  // Each UniqueIcon owns its handle; a failed load leaves it empty and the window keeps its old
  // icon.
  Utils::UniqueIcon big(
      static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                      ::GetSystemMetrics(SM_CYICON), 0)));
  Utils::UniqueIcon small(
      static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                      ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0)));
  // The window keeps using the icon it was given until it gets the next.
  if (big) {
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    // The move releases the previous icon only after the window has been given this one.
    bigIcon_ = std::move(big);
  }
  if (small) {
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    smallIcon_ = std::move(small);
  }
}

LRESULT CNativeWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // Stored before DefWindowProcW destroys the window, so ShowModal and GetCloseCode see the
    // code.
    closeCode_ = static_cast<UINT>(wParam);
  }
  return ::DefWindowProcW(hwnd_, msg, wParam, lParam);
}

LRESULT CALLBACK CNativeWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CNativeWindow* self = nullptr;
  if (msg == WM_NCCREATE) {
    // The object passed as the last argument of CreateWindowExW in Create.
    self = static_cast<CNativeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    // Messages before WM_NCCREATE or after the pointer was cleared find null and get default
    // handling.
    self = reinterpret_cast<CNativeWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wParam, lParam);

  if (msg == WM_DESTROY && self->modal_) {
    // Enabled before the window goes, so activation returns to the owner.
    HWND owner = ::GetWindow(hwnd, GW_OWNER);
    if (owner != nullptr) ::EnableWindow(owner, TRUE);
  }
  if (msg == WM_NCDESTROY) {
    // Handled first, then the pointer is cleared and the state reset; OnFinalMessage comes last
    // because it may delete the object, and only the saved result is used after it.
    const LRESULT result = self->HandleMessage(msg, wParam, lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->modal_ = false;
    self->OnFinalMessage(hwnd);
    return result;
  }
  return self->HandleMessage(msg, wParam, lParam);
}

}  // namespace SkinUI
