// How skinned windows behave: the caption band, keys, clicks, tab
// selection, notifications (also from worker threads), control timers,
// modal runs, centring and icons.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "test_window.h"
#include "toolkit/button.h"
#include "toolkit/layouts.h"
#include "toolkit/skin_builder.h"
#include "utils/gdi_resource.h"

using namespace SkinUI;

namespace {

// WM_NCHITTEST carries screen coordinates, so the client point is converted first.
LRESULT HitTestAt(HWND hwnd, int x, int y) {
  POINT pt{x, y};
  ::ClientToScreen(hwnd, &pt);
  return ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
}

}  // namespace

// With six controls 50 wide, x=175 falls in the fourth (150 to 200), the check box, which still
// drags; x=5 and x=295 fall outside the band's 10-pixel margins.
TEST(SkinWindow, CaptionBandDragsExceptOverButtonsOptionsAndText) {
  struct Point {
    int x, y;
    LRESULT hit;
    const char* what;
  };
  struct Case {
    const wchar_t* skin;
    std::vector<Point> points;
  } cases[] = {
      // caption="10,0,10,40" over a row of controls 50 wide each
      {L"caption.xml",
       {{20, 10, HTCAPTION, "label"},
        {75, 10, HTCLIENT, "button"},
        {125, 10, HTCLIENT, "option"},
        {175, 10, HTCAPTION, "check box"},
        {225, 10, HTCLIENT, "text"},
        {285, 10, HTCAPTION, "spacer"},
        {5, 10, HTCLIENT, "left of the band"},
        {295, 10, HTCLIENT, "right of the band"},
        {20, 39, HTCAPTION, "last row of the band"},
        {20, 40, HTCLIENT, "below the band"}}},
      // caption="0,0,0,35"
      {L"MainWnd.xml",
       {{300, 10, HTCAPTION, "title gap"},
        {100, 10, HTCAPTION, "title tab"},
        {530, 25, HTCLIENT, "minbtn"},
        {570, 30, HTCLIENT, "closebtn"},
        {570, 40, HTCLIENT, "closebtn under the band"},
        {300, 34, HTCAPTION, "band bottom"},
        {300, 200, HTCLIENT, "page"}}},
      {L"ExitTipWnd.xml",
       {{40, 15, HTCAPTION, "title label"},
        {336, 20, HTCLIENT, "closebtn"},
        {40, 35, HTCLIENT, "title bar below band"}}},
  };
  for (Case& c : cases) {
    CTestWindow w(c.skin);
    ASSERT_TRUE(w.Open());
    // Each point goes through the window's own hit test; the label names a failing point.
    for (const Point& p : c.points) EXPECT_EQ(HitTestAt(w.GetHWND(), p.x, p.y), p.hit) << p.what;
  }
}

TEST(SkinWindow, ButtonInTheCaptionBandClicksAndCloseButtonClosesWithCodeOne) {
  CTestWindow w(L"MainWnd.xml");
  ASSERT_TRUE(w.Open());
  // (568,30) lies on closebtn inside the band; the modal run then ends with code 1 and the window
  // destroyed, after exactly one click from closebtn.
  Click(w.GetHWND(), 568, 30);
  const UINT code = w.ShowModal();
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(::IsWindow(w.GetHWND()));
  ASSERT_EQ(w.NotesOf(L"click").size(), 1u);
  EXPECT_EQ(w.NotesOf(L"click")[0].sender, L"closebtn");
}

TEST(SkinWindow, MinimiseButtonMinimises) {
  CTestWindow w(L"MainWnd.xml");
  ASSERT_TRUE(w.Open());
  // (532,32) lies on minbtn; the pump waits until the window is iconic.
  Click(w.GetHWND(), 532, 32);
  EXPECT_TRUE(PumpUntil([&] { return ::IsIconic(w.GetHWND()) != FALSE; }));
}

TEST(SkinWindow, PressReleasedOutsideIsNoClick) {
  CTestWindow w(L"ExitTipWnd.xml");
  ASSERT_TRUE(w.Open());
  HWND h = w.GetHWND();
  ::PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MousePoint(200, 145));  // okBtn
  ::PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MousePoint(100, 100));
  ::PostMessageW(h, WM_LBUTTONUP, 0, MousePoint(100, 100));
  PumpFor(200);
  EXPECT_TRUE(w.NotesOf(L"click").empty());
  EXPECT_TRUE(::IsWindow(h));
}

// Only a real change raises tabselect, carrying the new index in wParam and 0 in lParam;
// reselecting, silent changes and the rejected indexes 4 and -1 leave the count at one and the
// selection at 1.
TEST(SkinWindow, TabSelectIsAnnouncedOnlyForAChange) {
  CTestWindow w(L"MainWnd.xml");
  ASSERT_TRUE(w.Open());
  auto* tab = w.Find<CTabLayout>(L"mainTabLt");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetCurSel(), 0);
  EXPECT_TRUE(tab->SelectItem(0, true));  // already shown
  EXPECT_TRUE(w.NotesOf(L"tabselect").empty());
  EXPECT_TRUE(tab->SelectItem(2, true));
  ASSERT_EQ(w.NotesOf(L"tabselect").size(), 1u);
  EXPECT_EQ(w.NotesOf(L"tabselect")[0].sender, L"mainTabLt");
  EXPECT_EQ(w.NotesOf(L"tabselect")[0].wParam, 2u);
  EXPECT_EQ(w.NotesOf(L"tabselect")[0].lParam, 0);
  EXPECT_TRUE(tab->SelectItem(2, true));
  EXPECT_TRUE(tab->SelectItem(1, false));  // silent change
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_FALSE(tab->SelectItem(4, true));
  EXPECT_FALSE(tab->SelectItem(-1, true));
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_EQ(w.NotesOf(L"tabselect").size(), 1u);
}

TEST(SkinWindow, CheckBoxesAndOptionsChangeState) {
  CTestWindow w(L"MainWnd.xml");
  ASSERT_TRUE(w.Open());
  w.Find<CTabLayout>(L"mainTabLt")->SelectItem(1, false);
  w.PaintManager().LayoutNow();
  auto* ds = w.Find<CCheckBoxControl>(L"createDSCb");
  ASSERT_NE(ds, nullptr);
  EXPECT_TRUE(ds->IsSelected());  // selected="true" in the skin, not announced
  EXPECT_TRUE(w.NotesOf(L"selectchanged").empty());
  // The click on createDSCb clears it and raises one click and one selectchanged.
  Click(w.GetHWND(), 150, 259);
  ASSERT_TRUE(PumpUntil([&] { return !w.NotesOf(L"selectchanged").empty(); }));
  EXPECT_FALSE(ds->IsSelected());
  EXPECT_EQ(w.NotesOf(L"click").size(), 1u);
  // Setting the state it already has raises nothing, and the second call is silent, so the count
  // stays 1.
  ds->Selected(false);  // no change, nothing raised
  ds->Selected(true, false);
  EXPECT_EQ(w.NotesOf(L"selectchanged").size(), 1u);

  CTestWindow g(L"caption.xml");
  ASSERT_TRUE(g.Open());
  auto* opt = g.Find<COptionControl>(L"capOption");
  Click(g.GetHWND(), 125, 60);
  // The second click on a grouped option changes nothing, so two clicks give one selectchanged.
  Click(g.GetHWND(), 125, 60);  // a grouped option stays selected
  ASSERT_TRUE(PumpUntil([&] { return g.NotesOf(L"click").size() == 2; }));
  EXPECT_TRUE(opt->IsSelected());
  EXPECT_EQ(g.NotesOf(L"selectchanged").size(), 1u);
}

TEST(SkinWindow, DisabledAndHiddenControlsTakeNoClick) {
  CTestWindow w(L"MainWnd.xml");
  ASSERT_TRUE(w.Open());
  CControl* btn = w.FindControl(L"defaultInstallBtn");
  btn->SetEnabled(false);
  // Each attempt, first disabled and then hidden, gets 150 ms to raise a click; none may arrive
  // until the button is visible and enabled again.
  Click(w.GetHWND(), 300, 260);
  PumpFor(150);
  btn->SetEnabled(true);
  btn->SetVisible(false);
  Click(w.GetHWND(), 300, 260);
  PumpFor(150);
  EXPECT_TRUE(w.NotesOf(L"click").empty());
  btn->SetVisible(true);
  Click(w.GetHWND(), 300, 260);
  ASSERT_TRUE(PumpUntil([&] { return !w.NotesOf(L"click").empty(); }));
}

TEST(SkinWindow, QueuedNotificationsFromFourThreadsArriveInOrderOnTheUiThread) {
  CTestWindow w(L"ExitTipWnd.xml");
  ASSERT_TRUE(w.Open());
  CPaintManager& pm = w.PaintManager();
  CControl* root = pm.GetRoot();
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Each worker counts itself in and spins until all four have, so their posts interleave as
    // much as possible.
    workers.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kEach; ++i) {
        // Thread number in the high bits and index in the low 16: thread 2, index 7 gives 0x20007;
        // indexes below 500 fit in 16 bits.
        pm.SendNotify(root, L"checknet", static_cast<WPARAM>(t << 16 | i), t, true);
        // A short sleep every 50 posts lets the UI thread drain while posting goes on.
        if (i % 50 == 0) ::Sleep(1);
      }
    });
  }
  // The UI thread drains while the workers append.
  const bool all = PumpUntil([&] { return w.NotesOf(L"checknet").size() == kThreads * kEach; }, 20000);
  // Workers are joined before any assertion can leave the test, so none outlives the captured
  // locals.
  for (auto& th : workers) th.join();
  PumpFor(50);
  ASSERT_TRUE(all);
  const auto notes = w.NotesOf(L"checknet");
  EXPECT_EQ(notes.size(), static_cast<size_t>(kThreads * kEach));
  std::map<int, int> nextOf;
  for (const NoteRecord& n : notes) {
    EXPECT_EQ(n.thread, ::GetCurrentThreadId());
    const int t = static_cast<int>(n.wParam >> 16), i = static_cast<int>(n.wParam & 0xFFFF);
    EXPECT_EQ(n.lParam, t);
    // Order is checked per thread: each thread's indexes must arrive 0, 1, 2 and so on.
    EXPECT_EQ(i, nextOf[t]) << "thread " << t;
    nextOf[t] = i + 1;
  }
  // The bounds allow several queued notifications to share one post, but at least one post must
  // have happened.
  EXPECT_GE(pm.QueuedPosts(), 1);
  EXPECT_LE(pm.QueuedPosts(), kThreads * kEach);
}

TEST(SkinWindow, QueuedNotificationsComeAfterTheCurrentHandlerAndDropTheirGoneSender) {
  CTestWindow w(L"caption.xml");
  ASSERT_TRUE(w.Open());
  CPaintManager& pm = w.PaintManager();
  pm.SendNotify(pm.GetRoot(), L"install", 1, 0, true);
  // A queued notification is not delivered inside SendNotify.
  EXPECT_TRUE(w.NotesOf(L"install").empty());
  CControl* spacer = w.FindControl(L"capSpacer");
  pm.SendNotify(spacer, L"late", 0, 0, true);
  auto* row = dynamic_cast<CContainer*>(pm.GetRoot());
  // The spacer is removed before any pumping, so its queued "late" note is dropped while the
  // root's "install" still arrives.
  ASSERT_TRUE(row->Remove(spacer));
  ASSERT_TRUE(PumpUntil([&] { return !w.NotesOf(L"install").empty(); }));
  PumpFor(50);
  EXPECT_EQ(w.NotesOf(L"install")[0].wParam, 1u);
  EXPECT_TRUE(w.NotesOf(L"late").empty());
}

TEST(SkinWindow, ControlTimers) {
  CTestWindow w(L"caption.xml");
  ASSERT_TRUE(w.Open());
  CPaintManager& pm = w.PaintManager();
  CControl* label = w.FindControl(L"capLabel");
  CControl* text = w.FindControl(L"capText");
  ASSERT_TRUE(pm.SetTimer(label, 10, 20));
  // Timers are keyed by control and id, so id 10 on two controls runs as two timers.
  ASSERT_TRUE(pm.SetTimer(text, 10, 20));  // same id, other control
  ASSERT_TRUE(pm.SetTimer(label, 11, 25));
  auto count = [&](const wchar_t* sender, WPARAM id) {
    int n = 0;
    for (const auto& r : w.NotesOf(L"timer")) n += (r.sender == sender && r.wParam == id);
    return n;
  };
  ASSERT_TRUE(PumpUntil(
      [&] { return count(L"capLabel", 10) >= 2 && count(L"capText", 10) >= 2 && count(L"capLabel", 11) >= 2; }));
  EXPECT_TRUE(pm.KillTimer(label, 10));
  // A second kill of the same timer reports false.
  EXPECT_FALSE(pm.KillTimer(label, 10));
  EXPECT_FALSE(pm.HasTimer(label, 10));
  EXPECT_TRUE(pm.HasTimer(label, 11));
  PumpFor(30);  // a tick already posted may still arrive
  const int stopped = count(L"capLabel", 10);
  // A removed control's timers go with it.
  auto* row = dynamic_cast<CContainer*>(pm.GetRoot());
  row->Remove(text);
  const int textTicks = count(L"capText", 10);
  // 150 ms spans several 20 ms periods, so any timer still running would add ticks.
  PumpFor(150);
  EXPECT_EQ(count(L"capLabel", 10), stopped);
  EXPECT_EQ(count(L"capText", 10), textTicks);
  EXPECT_GT(count(L"capLabel", 11), 2);
  // A null control gets no timer.
  EXPECT_FALSE(pm.SetTimer(nullptr, 1, 10));
}

TEST(SkinWindow, ModalRunDisablesTheOwnerAndReturnsTheCloseCode) {
  CTestWindow owner(L"MainWnd.xml");
  // The owner is placed at (50,50); the prompt is owned by it and centred on it, vertically within
  // one pixel of rounding.
  ASSERT_TRUE(owner.Open(nullptr, 50, 50));
  CTestWindow prompt(L"ExitTipWnd.xml");
  ASSERT_TRUE(prompt.Open(owner.GetHWND()));
  prompt.CenterWindow();
  RECT o, p;
  ::GetWindowRect(owner.GetHWND(), &o);
  ::GetWindowRect(prompt.GetHWND(), &p);
  EXPECT_EQ((p.left + p.right) / 2, (o.left + o.right) / 2);
  EXPECT_NEAR((p.top + p.bottom) / 2, (o.top + o.bottom) / 2, 1);
  std::atomic<bool> ownerDisabledInside{false};
  // From inside the loop: a thread looks at the owner, a timer closes the
  // prompt with code 7.
  struct Closer {
    // Kills its own timer first so no second close is posted; the 7 in wParam becomes the modal
    // result.
    static void CALLBACK Tick(HWND hwnd, UINT, UINT_PTR, DWORD) {
      ::KillTimer(hwnd, 78);
      ::PostMessageW(hwnd, WM_CLOSE, 7, 0);
    }
  };
  ::SetTimer(prompt.GetHWND(), 78, 80, &Closer::Tick);
  // After 40 ms, well before the 80 ms timer fires, the modal loop is running, and the owner
  // should be disabled.
  std::thread check([&] {
    ::Sleep(40);
    ownerDisabledInside = !::IsWindowEnabled(owner.GetHWND());
  });
  const UINT code = prompt.ShowModal();
  check.join();
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(ownerDisabledInside);
  // The owner is enabled again once the modal run ends.
  EXPECT_TRUE(::IsWindowEnabled(owner.GetHWND()));
  prompt.Close(3);  // the window is gone: nothing happens
}

TEST(SkinWindow, CentresInsideTheWorkArea) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  CTestWindow w(L"MainWnd.xml");
  // Opened partly off-screen at (-400,-300); centring brings the 600-wide window to the middle of
  // the nearest monitor's work area.
  ASSERT_TRUE(w.Open(nullptr, -400, -300));
  ::GetMonitorInfoW(::MonitorFromWindow(w.GetHWND(), MONITOR_DEFAULTTONEAREST), &mi);
  w.CenterWindow();
  RECT r;
  ::GetWindowRect(w.GetHWND(), &r);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ((r.left + r.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2);
  EXPECT_EQ((r.top + r.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2);
  // Over an owner near the edge: centred on it, then pushed inside.
  CTestWindow prompt(L"ExitTipWnd.xml");
  ::SetWindowPos(w.GetHWND(), nullptr, mi.rcWork.right - 100, mi.rcWork.bottom - 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(prompt.Open(w.GetHWND()));
  prompt.CenterWindow();
  ::GetWindowRect(prompt.GetHWND(), &r);
  EXPECT_EQ(r.right, mi.rcWork.right);
  EXPECT_EQ(r.bottom, mi.rcWork.bottom);
  // A minimised owner does not count: the work area is the reference.
  ::ShowWindow(w.GetHWND(), SW_MINIMIZE);
  prompt.CenterWindow();
  ::GetWindowRect(prompt.GetHWND(), &r);
  EXPECT_EQ((r.left + r.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2);
  EXPECT_EQ((r.top + r.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2);
}

TEST(SkinWindow, IconsFromResource145) {
  CTestWindow w(L"ExitTipWnd.xml");
  ASSERT_TRUE(w.Open());
  // The window starts without a big icon; resource 145 sets both sizes.
  EXPECT_EQ(::SendMessageW(w.GetHWND(), WM_GETICON, ICON_BIG, 0), 0);
  w.SetIcon(145);
  EXPECT_NE(::SendMessageW(w.GetHWND(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(w.GetHWND(), WM_GETICON, ICON_SMALL, 0), 0);
  w.SetIcon(146);  // absent: the icons stay
  EXPECT_NE(::SendMessageW(w.GetHWND(), WM_GETICON, ICON_BIG, 0), 0);
}

namespace {

// Notes how many paints the window had when the keyboard focus came.
class CFocusProbeWindow : public CTestWindow {
 public:
  using CTestWindow::CTestWindow;
  // -1 until the first WM_SETFOCUS records the paint count at that moment.
  int paintsAtFocus = -1;

 protected:
  LRESULT HandleCustomMessage(UINT msg, WPARAM, LPARAM, bool& handled) override {
    // Left unhandled so the message still reaches the normal handling.
    handled = false;
    if (msg == WM_SETFOCUS && paintsAtFocus < 0) paintsAtFocus = PaintManager().GetStats().paints;
    return 0;
  }
};

}  // namespace

TEST(SkinWindow, PaintedOnceBeforeItsActivationAndAgainOnlyForANewSize) {
  CFocusProbeWindow w(L"paint.xml");
  ASSERT_TRUE(w.Open());
  // The first paint comes as the window is activated, before the focus
  // (and the input-method set-up that goes with it).
  EXPECT_EQ(w.paintsAtFocus, 1);
  // After 100 ms the paint count is still 1: repeating the size after the first show must not
  // repaint.
  PumpFor(100);
  const int paints = w.PaintManager().GetStats().paints;
  EXPECT_EQ(paints, 1) << "the size repeated after the first show repainted the window";

  RECT client;
  ::GetClientRect(w.GetHWND(), &client);
  ::SendMessageW(w.GetHWND(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  EXPECT_FALSE(::GetUpdateRect(w.GetHWND(), nullptr, FALSE));

  RECT r;
  ::GetWindowRect(w.GetHWND(), &r);
  ::SetWindowPos(w.GetHWND(), nullptr, 0, 0, r.right - r.left + 40, r.bottom - r.top + 20,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return w.PaintManager().GetStats().paints > paints; }));
  ::GetClientRect(w.GetHWND(), &client);
  EXPECT_EQ(w.PaintManager().GetStats().lastPaint.right, client.right) << "the whole new size painted";
  EXPECT_EQ(w.PaintManager().GetRoot()->GetPos().right, client.right) << "laid out at the new size";
  Utils::UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(::GetWindowRgn(w.GetHWND(), region.get()), ERROR);
  // client.right - 10 lies past the old width, so only a region rebuilt for the new size contains
  // it.
  EXPECT_TRUE(::PtInRegion(region.get(), client.right - 10, 50)) << "the outline follows the new size";
}

TEST(SkinWindow, CaptionStyleIsRemovedAndTheSkinSetsTheSize) {
  CTestWindow w(L"MessageBox1Wnd.xml");
  ASSERT_TRUE(w.Open());
  const LONG_PTR style = ::GetWindowLongPtrW(w.GetHWND(), GWL_STYLE);
  // The caption style is removed and WS_CLIPCHILDREN set; window and client are both the skin's
  // 360 by 100.
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_NE(style & WS_CLIPCHILDREN, 0);
  RECT r, c;
  ::GetWindowRect(w.GetHWND(), &r);
  ::GetClientRect(w.GetHWND(), &c);
  EXPECT_EQ(r.right - r.left, 360);
  EXPECT_EQ(r.bottom - r.top, 100);
  EXPECT_EQ(c.right, 360);  // no frame around the skin
  EXPECT_EQ(c.bottom, 100);
}

TEST(SkinWindow, RoundCornerRegionAndResourceFolder) {
  CTestWindow w(L"paint.xml");  // roundcorner="4,4"
  ASSERT_TRUE(w.Open());
  Utils::UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(::GetWindowRgn(w.GetHWND(), region.get()), ERROR);
  // With 4-pixel round corners, the corner pixels (0,0) and (199,99) are cut while edge midpoints
  // stay inside.
  EXPECT_FALSE(::PtInRegion(region.get(), 0, 0));
  EXPECT_FALSE(::PtInRegion(region.get(), 199, 99));
  EXPECT_TRUE(::PtInRegion(region.get(), 2, 50));
  EXPECT_TRUE(::PtInRegion(region.get(), 100, 0));

  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder = exe;
  // Keeps the path up to and including the last backslash, the executable's folder in the form
  // ResourceFolder returns.
  folder.resize(folder.find_last_of(L'\\') + 1);
  EXPECT_EQ(w.ProcessSettings().ResourceFolder(), folder);
}

TEST(SkinWindow, LooseSkinsComeFromTheFolderOfTheWindowsSettings) {
  // Settings that read loose skin files; the folder is given without a trailing separator.
  CProcessSettings loose(nullptr, SkinResourceKind::File);
  loose.SetResourceFolder(SourceDir() + L"tests\\toolkit\\fixtures\\pack");
  EXPECT_EQ(loose.ResourceFolder(), SourceDir() + L"tests\\toolkit\\fixtures\\pack\\") << "the separator added";
  CTestWindow w(loose, L"caption.xml");
  ASSERT_TRUE(w.Open());
  EXPECT_TRUE(w.IsSkinBuilt());
  EXPECT_NE(w.FindControl(L"capButton"), nullptr);
  // A skin the folder does not hold is not found (the archive has it), and
  // without a window there is no folder to look in.
  CSkinBuilder builder;
  // MainWnd.xml is not in the folder, so File kind finds nothing; with a null paint manager there
  // is no folder at all, and an error is recorded.
  EXPECT_EQ(builder.Create(L"MainWnd.xml", SkinResourceKind::File, nullptr, &w.PaintManager()), nullptr);
  EXPECT_EQ(builder.Create(L"caption.xml", SkinResourceKind::File, nullptr, nullptr), nullptr);
  EXPECT_FALSE(builder.LastError().empty());
}

TEST(SkinWindow, QueuedNotificationsAfterTheWindowIsGoneAreDropped) {
  // Held by pointer so the object and its paint manager outlive the destroyed window the test
  // posts to.
  auto w = std::make_unique<CTestWindow>(L"caption.xml");
  ASSERT_TRUE(w->Open());
  CPaintManager& pm = w->PaintManager();
  ::DestroyWindow(w->GetHWND());
  std::thread([&] {
    for (int i = 0; i < 100; ++i) pm.SendNotify(nullptr, L"checknet", i, 0, true);
  }).join();
  // Posts to a destroyed window are neither sent nor queued.
  EXPECT_EQ(pm.QueuedPosts(), 0);
  EXPECT_EQ(pm.PendingNotifications(), 0u);  // nothing piles up for a window that is gone
  PumpFor(30);
  EXPECT_TRUE(w->NotesOf(L"checknet").empty());
}

TEST(SkinWindow, AHandlerMayDestroyTheWindowWhileItsClickIsHandled) {
  CTestWindow w(L"ExitTipWnd.xml");
  ASSERT_TRUE(w.Open());
  HWND h = w.GetHWND();
  // The handler destroys the window in the middle of its own click handling.
  w.onNotify = [h](TNotify& n) {
    if (n.type == L"click") ::DestroyWindow(h);
  };
  Click(h, 200, 145);
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }));
  PumpFor(30);
  // The root is released only after the handling ends, and the click is noted once.
  EXPECT_EQ(w.PaintManager().GetRoot(), nullptr);  // released once the handling ended
  EXPECT_EQ(w.NotesOf(L"click").size(), 1u);
}

TEST(SkinWindow, AnimatedButtonInTheCaptionBandClicks) {
  // Its class is "SequenceButton", but it is a push button like any other.
  CTestWindow w(L"sequence.xml");  // seqBtn at (0,20)-(100,40)
  ASSERT_TRUE(w.Open());
  // A band over the top 60 rows: (50,30) is on seqBtn and stays client, while (50,10) is above it
  // in the band.
  w.PaintManager().SetCaptionRect(RECT{0, 0, 0, 60});
  EXPECT_EQ(HitTestAt(w.GetHWND(), 50, 30), HTCLIENT);
  EXPECT_EQ(HitTestAt(w.GetHWND(), 50, 10), HTCAPTION);  // the animated label drags
}
