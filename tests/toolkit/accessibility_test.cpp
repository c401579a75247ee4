// A skinned window's client object for screen readers, in process: states,
// values, hit testing and default actions of the controls, and the win
// events the window raises (the GUI group Access reads the same from
// another process).
#include <gtest/gtest.h>
#include <oleacc.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_window.h"
#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/layouts.h"
#include "toolkit/progress.h"

using namespace SkinUI;

namespace {

constexpr IID kIidAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Wraps a child id in a VT_I4 VARIANT, the form every IAccessible call here takes to name one
// control; nothing in it is owned, so it needs no VariantClear.
VARIANT Child(long id) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

// Opens the main skin, shows its page 1 and fetches the window's client accessible object; the
// destructor drops that one reference, so each Page1 owns exactly the reference Open obtained.
struct Page1 {
  CTestWindow w{L"MainWnd.xml"};
  IAccessible* acc = nullptr;
  bool Open() {
    if (!w.Open()) return false;
    // The page is switched silently and laid out at once, so positions and visibility asked for
    // below are those of page 1 and not of page 0.
    w.Find<CTabLayout>(L"mainTabLt")->SelectItem(1, false);
    w.PaintManager().LayoutNow();
    // Open succeeds only when the call succeeded and also gave back a non-null pointer.
    return SUCCEEDED(::AccessibleObjectFromWindow(w.GetHWND(), OBJID_CLIENT, kIidAccessible,
                                                  reinterpret_cast<void**>(&acc))) &&
           acc != nullptr;
  }
  ~Page1() {
    if (acc != nullptr) acc->Release();
  }
  // Child id of a named control as the paint manager numbers it; the tests require it above zero,
  // since id 0 would address the client object itself.
  long Id(const wchar_t* name) { return w.PaintManager().AccessibleId(w.FindControl(name)); }
  long State(long id) {
    VARIANT v;
    ::VariantInit(&v);
    // A failing get_accState gives -1, which none of the expected states equals, so a refused call
    // shows up as a mismatch.
    return SUCCEEDED(acc->get_accState(Child(id), &v)) ? v.lVal : -1;
  }
  // Calls a BSTR getter (name or value) through a member pointer; only S_OK with a non-null string
  // is copied, so S_FALSE or an error yields an empty string, and SysFreeString accepts null, so
  // the free is unconditional.
  std::wstring Text(HRESULT (IAccessible::*get)(VARIANT, BSTR*), long id) {
    BSTR s = nullptr;
    std::wstring out;
    if ((acc->*get)(Child(id), &s) == S_OK && s != nullptr) out = s;
    ::SysFreeString(s);
    return out;
  }
};

// Event id and child id of every client-object event Record sees, in arrival order.
std::vector<std::pair<DWORD, long>> g_events;

// Out-of-context hooks are called on the hooking thread while it pumps messages, which is why the
// tests pump before unhooking and before reading this list.
void CALLBACK Record(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
  if (object == OBJID_CLIENT) g_events.emplace_back(event, child);
}

}  // namespace

TEST(Accessibility, StatesValuesHitTestAndDefaultActions) {
  Page1 p;
  ASSERT_TRUE(p.Open());
  // Sets up the expected states: a disabled button, a check box cleared without announcing it, the
  // bar at 35 and focus on chDirBtn.
  p.w.FindControl(L"customeInstallBtn")->SetEnabled(false);
  p.w.Find<COptionControl>(L"createDSCb")->Selected(false, false);
  p.w.Find<CProgressControl>(L"installPrg")->SetValue(35);
  p.w.FindControl(L"chDirBtn")->SetFocus();
  ::SetFocus(p.w.GetHWND());

  struct Case {
    const wchar_t* control;
    long role;
    const wchar_t* name;
    long state;  // exactly
    // An empty expected value means the value is not checked.
    const wchar_t* value;
  } cases[] = {
      {L"customeInstallBtn", ROLE_SYSTEM_PUSHBUTTON, L"立即安装", STATE_SYSTEM_UNAVAILABLE, L""},
      {L"chDirBtn", ROLE_SYSTEM_PUSHBUTTON, L"修改", STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED, L""},
      {L"createDSCb", ROLE_SYSTEM_CHECKBUTTON, L"创建桌面快捷方式", STATE_SYSTEM_FOCUSABLE, L""},
      {L"createQSCb", ROLE_SYSTEM_CHECKBUTTON, L"添加到快速启动栏", STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_CHECKED, L""},
      {L"installDirEdit", ROLE_SYSTEM_TEXT, L"安装路径：", STATE_SYSTEM_FOCUSABLE, L""},
      {L"closebtn", ROLE_SYSTEM_PUSHBUTTON, L"关闭", STATE_SYSTEM_FOCUSABLE, L""},
      // Another page's control is there, but invisible.
      {L"defaultInstallBtn", ROLE_SYSTEM_PUSHBUTTON, L"立即安装", STATE_SYSTEM_INVISIBLE, L""},
      {L"installPrg", ROLE_SYSTEM_PROGRESSBAR, L"", STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_READONLY, L"35%"},
  };
  for (const Case& c : cases) {
    // Each wide character is narrowed to a char, enough to keep the ASCII control names readable
    // in failure output.
    SCOPED_TRACE(testing::Message() << "control " << std::string(c.control, c.control + wcslen(c.control)));
    const long id = p.Id(c.control);
    ASSERT_GT(id, 0);
    VARIANT role;
    ::VariantInit(&role);
    ASSERT_EQ(p.acc->get_accRole(Child(id), &role), S_OK);
    EXPECT_EQ(role.lVal, c.role);
    EXPECT_EQ(p.Text(&IAccessible::get_accName, id), c.name);
    // Compared with ==, so any extra flag fails: chDirBtn must be FOCUSABLE|FOCUSED and nothing
    // more.
    EXPECT_EQ(p.State(id), c.state);
    if (c.value[0] != L'\0') {
      EXPECT_EQ(p.Text(&IAccessible::get_accValue, id), c.value);
    }
  }
  p.w.Find<CEditControl>(L"installDirEdit")->SetText(L"D:\\语音");
  // The edit's value follows its text after a change.
  EXPECT_EQ(p.Text(&IAccessible::get_accValue, p.Id(L"installDirEdit")), L"D:\\语音");

  // The point under a button, and under a label (which takes no mouse).
  for (const wchar_t* name : {L"chDirBtn", L"installDirEdit", L"createQSCb"}) {
    const RECT r = p.w.FindControl(name)->GetPos();
    // Centre of the control in client coordinates, turned into screen coordinates because
    // accHitTest takes screen points.
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(p.w.GetHWND(), &pt);
    VARIANT hit;
    ::VariantInit(&hit);
    EXPECT_EQ(p.acc->accHitTest(pt.x, pt.y, &hit), S_OK);
    EXPECT_EQ(hit.lVal, p.Id(name));
  }

  // Default actions: a disabled button refuses, a check box toggles as if
  // clicked, a label has none.
  p.w.notes.clear();
  EXPECT_EQ(p.acc->accDoDefaultAction(Child(p.Id(L"customeInstallBtn"))), E_FAIL);
  EXPECT_EQ(p.acc->accDoDefaultAction(Child(p.Id(L"createQSCb"))), S_OK);
  // The id one below the edit's must report no default action.
  EXPECT_EQ(p.acc->accDoDefaultAction(Child(p.Id(L"installDirEdit") - 1)), DISP_E_MEMBERNOTFOUND);
  // After the first click arrives, 50 ms more pumping gives any second click time to show; exactly
  // one means the disabled button raised none.
  ASSERT_TRUE(PumpUntil([&] { return !p.w.NotesOf(L"click").empty(); }));
  PumpFor(50);
  ASSERT_EQ(p.w.NotesOf(L"click").size(), 1u);
  EXPECT_EQ(p.w.NotesOf(L"click")[0].sender, L"createQSCb");
  EXPECT_FALSE(p.w.Find<COptionControl>(L"createQSCb")->IsSelected());
  EXPECT_EQ(p.State(p.Id(L"createQSCb")), STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED) << "pressed, so focused";

  // Once the window is gone the object answers, as disconnected.
  IAccessible* kept = p.acc;
  // The extra reference keeps the object alive past the window; Page1's destructor still releases
  // its own.
  kept->AddRef();
  ::DestroyWindow(p.w.GetHWND());
  long count = 0;
  EXPECT_EQ(kept->get_accChildCount(&count), RPC_E_DISCONNECTED);
  kept->Release();
}

TEST(Accessibility, WinEventsForFocusPagesProgressAndEnabling) {
  Page1 p;
  ASSERT_TRUE(p.Open());
  ::SetFocus(p.w.GetHWND());
  // The range from EVENT_OBJECT_SHOW to EVENT_OBJECT_VALUECHANGE covers show, hide, focus, state
  // and value changes; it is limited to this process, any thread.
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, nullptr, Record,
                                         ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  g_events.clear();
  // Set of child ids that raised one event, duplicates collapsed.
  auto seen = [](DWORD event) {
    std::set<long> ids;
    for (const auto& e : g_events) {
      if (e.first == event) ids.insert(e.second);
    }
    return ids;
  };

  p.w.FindControl(L"createDSCb")->SetFocus();
  auto* install = p.w.FindControl(L"customeInstallBtn");
  // Disabling then enabling raises state changes for the button only; the set holds it once
  // however many came.
  install->SetEnabled(false);
  install->SetEnabled(true);
  auto* bar = p.w.Find<CProgressControl>(L"installPrg");
  for (int v : {10, 11, 12, 13}) bar->SetValue(v);  // within a second: the first only
  bar->SetValue(100);                               // an end: always
  // Switching to page 2 hides page-1 controls and shows the bar; the pump delivers the queued
  // events before the hook goes.
  p.w.Find<CTabLayout>(L"mainTabLt")->SelectItem(2, false);
  p.w.PaintManager().LayoutNow();
  PumpFor(100);
  ::UnhookWinEvent(hook);

  EXPECT_EQ(seen(EVENT_OBJECT_FOCUS), std::set<long>{p.Id(L"createDSCb")});
  EXPECT_EQ(seen(EVENT_OBJECT_STATECHANGE), std::set<long>{p.Id(L"customeInstallBtn")});
  int values = 0;
  // Counted rather than collected into a set: 2 means the first of 10..13 plus the end value 100.
  for (const auto& e : g_events) values += e.first == EVENT_OBJECT_VALUECHANGE && e.second == p.Id(L"installPrg");
  EXPECT_EQ(values, 2);
  EXPECT_TRUE(seen(EVENT_OBJECT_SHOW).count(p.Id(L"installPrg")));
  EXPECT_TRUE(seen(EVENT_OBJECT_HIDE).count(p.Id(L"customeInstallBtn")));
  EXPECT_FALSE(seen(EVENT_OBJECT_HIDE).count(p.Id(L"closebtn"))) << "the title row stays";
}
