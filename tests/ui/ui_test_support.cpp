/*
 * Gives window tests their input and a way into modal loops: ClickControl and SendKey produce real
 * messages that only the thread's loop dispatches, and WhileModal stores one action for a thread
 * timer to run from inside the next loop, where ShownPrompt can find the prompt that opened it.
 */
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include "toolkit/window_shadow.h"

void PrepareToolkit() {
  // The shadow's own behaviour is tested where its pixels are not blended.
  TestSettings().SetShadows(
      SkinUI::CWindowShadow::Initialize(::GetModuleHandleW(nullptr), SkinUI::CWindowShadow::Support::Always));
}

void ClickControl(SkinUI::CSkinWindowBase& window, const wchar_t* name) {
  // Laying out first makes GetPos current; a control spanning x 10 to 30 is clicked at x 20.
  window.PaintManager().LayoutNow();
  SkinUI::CControl* control = window.FindControl(name);
  // A missing control is recorded as a non-fatal failure, and the test goes on.
  if (control == nullptr) {
    ADD_FAILURE_AT(__FILE__, __LINE__);
    return;
  }
  const RECT r = control->GetPos();
  Click(window.GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void SendKey(HWND hwnd, UINT key) {
  ::PostMessageW(hwnd, WM_KEYDOWN, key, 1);
  ::PostMessageW(hwnd, WM_KEYUP, key, 0xC0000001);
}

namespace {
std::function<void()> g_modalAction;
UINT_PTR g_modalTimer = 0;

void CALLBACK RunModalAction(HWND, UINT, UINT_PTR, DWORD) {
  ::KillTimer(nullptr, g_modalTimer);
  g_modalTimer = 0;
  auto action = std::move(g_modalAction);
  g_modalAction = nullptr;
  if (action) action();
}
}  // namespace

void WhileModal(std::function<void()> action) {
  g_modalAction = std::move(action);
  g_modalTimer = ::SetTimer(nullptr, 0, 100, &RunModalAction);
}

CMessageBoxWnd* ShownPrompt(const wchar_t* className) {
  struct Search {
    const wchar_t* cls;
    HWND found;
  } search{className, nullptr};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t cls[64] = {};
        ::GetClassNameW(w, cls, 64);
        if (std::wstring(cls) != s->cls) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return nullptr;
  // The toolkit keeps the window object in the window's user data.
  auto* native = reinterpret_cast<SkinUI::CNativeWindow*>(::GetWindowLongPtrW(search.found, GWLP_USERDATA));
  return dynamic_cast<CMessageBoxWnd*>(native);
}
