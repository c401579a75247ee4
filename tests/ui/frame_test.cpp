// The installer's window frame: the drop shadow its skin asks for, at the
// window's scale, and the prompt window with its result codes.
#include <gtest/gtest.h>

#include <functional>

#include "toolkit/paint_manager.h"
#include "toolkit/window_shadow.h"
#include "ui/message_box.h"
#include "ui_test_support.h"

namespace {

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareToolkit(); }
};

// A prompt of the product's skins, open and not modal.
struct OpenPrompt {
  // Creates the prompt modeless over the given owner and pumps messages for 50 ms, so that tests
  // find its window, layout and shadow already made.
  explicit OpenPrompt(const wchar_t* file, HWND owner = nullptr, DWORD style = WS_VISIBLE | WS_OVERLAPPEDWINDOW)
      : box(TestSettings(), SkinFor(file)) {
    box.Create(owner, L"消息框", style, 0);
    PumpFor(50);
  }
  CMessageBoxWnd box;
};

// Looks among the current thread's top-level windows for one of class SkinShadowWnd owned by the
// frame, and returns the first match or null.
HWND ShadowOf(HWND frame) {
  HWND found = nullptr;
  struct Search {
    HWND owner;
    HWND* found;
  } search{frame, &found};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        // The buffer is zeroed, so a failed GetClassNameW leaves an empty name that matches
        // nothing. A class name longer than the buffer is cut short and cannot match either.
        wchar_t cls[64] = {};
        ::GetClassNameW(w, cls, 64);
        if (std::wstring(cls) == L"SkinShadowWnd" && ::GetWindow(w, GW_OWNER) == s->owner) {
          *s->found = w;
          // FALSE ends the enumeration at the first match; TRUE keeps it going.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return found;
}

}  // namespace

TEST_F(FrameTest, PromptGetsTheShadowItsSkinAsksFor) {
  OpenPrompt prompt(L"MessageBox2Wnd.xml");
  HWND frame = prompt.box.GetHWND();
  ASSERT_NE(frame, nullptr);
  HWND shadow = ShadowOf(frame);
  ASSERT_NE(shadow, nullptr) << "the skin asks for a shadow";
  // The window found by class and owner must be the one the shadow object reports, so both lookups
  // agree on a single shadow.
  EXPECT_EQ(shadow, prompt.box.Shadow().ShadowWindow());
  EXPECT_TRUE(::IsWindowVisible(shadow));
  // The skin's own values.
  const SkinUI::CWindowShadow& s = prompt.box.Shadow();
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Sharpness(), 10u);
  EXPECT_EQ(s.Darkness(), 20u);
  EXPECT_EQ(s.Position().x, 1);
  EXPECT_EQ(s.Position().y, 1);
  EXPECT_EQ(s.Color(), 0x003B76u) << "the highest byte is dropped";

  ::DestroyWindow(frame);
  // Windows destroys owned windows together with their owner, so the shadow handle is no longer
  // valid once the frame is gone.
  EXPECT_FALSE(::IsWindow(shadow));
}

TEST_F(FrameTest, NoShadowFromSettingsThatHaveNone) {
  // As the entry routine's settings are where the display cannot blend one.
  SkinUI::CProcessSettings plain;
  // Default-constructed settings turn the shadow off even though this skin defines one.
  CMessageBoxWnd box(plain, SkinFor(L"MessageBox2Wnd.xml"));
  ASSERT_NE(box.Create(nullptr, L"消息框", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr);
  PumpFor(plain, 50);
  EXPECT_EQ(box.Shadow().ShadowWindow(), nullptr);
  EXPECT_EQ(ShadowOf(box.GetHWND()), nullptr) << "the skin asks for one";
}

TEST_F(FrameTest, ShadowScalesWithItsWindowsDpi) {
  // Size 6 at position (1,1) in skin pixels: at 150 % size 9 and position
  // 2 (1.5 rounded), at 200 % size 12 and position 2.
  struct Case {
    int dpi;
    // Before is size minus offset and after is size plus offset. At 144 dpi that gives 9−2=7 and
    // 9+2=11; at 192, 12−2=10 and 12+2=14. Returning to 96 gives 6−1=5 and 6+1=7.
    int before, after;  // beyond the top-left and the bottom-right edges
  } cases[] = {{144, 7, 11}, {192, 10, 14}, {96, 5, 7}};
  OpenPrompt prompt(L"MessageBox1Wnd.xml");
  HWND frame = prompt.box.GetHWND();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    RECT fr;
    ::GetWindowRect(frame, &fr);
    // The suggested rectangle scales the 360 x 100 frame from 96 dpi. At 144 dpi, MulDiv(360, 144,
    // 96) is 540 and MulDiv(100, 144, 96) is 150.
    RECT suggested{fr.left, fr.top, fr.left + ::MulDiv(360, c.dpi, 96), fr.top + ::MulDiv(100, c.dpi, 96)};
    ::SendMessageW(frame, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi), reinterpret_cast<LPARAM>(&suggested));
    PumpFor(30);
    EXPECT_EQ(prompt.box.Shadow().Dpi(), c.dpi);
    std::vector<uint32_t> bits;
    RECT at;
    // The rendered shadow rectangle is measured against the suggested rectangle, on the
    // expectation that the frame took that rectangle on WM_DPICHANGED.
    ASSERT_TRUE(prompt.box.Shadow().Render(bits, at));
    EXPECT_EQ(suggested.left - at.left, c.before);
    EXPECT_EQ(suggested.top - at.top, c.before);
    EXPECT_EQ(at.right - suggested.right, c.after);
    EXPECT_EQ(at.bottom - suggested.bottom, c.after);
    // The shadow window's placement is checked only while the window exists and is shown. The
    // rendered rectangle alone is checked otherwise.
    if (HWND shadow = prompt.box.Shadow().ShadowWindow(); shadow != nullptr && ::IsWindowVisible(shadow)) {
      RECT sr;
      ::GetWindowRect(shadow, &sr);
      EXPECT_TRUE(::EqualRect(&sr, &at));
    }
  }
}

TEST_F(FrameTest, PromptResultsFollowTheControlThatClosedIt) {
  struct Case {
    const wchar_t* skin;
    std::function<void(CMessageBoxWnd&)> act;
    int result;
    const char* what;
  } cases[] = {
      {L"ExitTipWnd.xml", [](CMessageBoxWnd& b) { ClickControl(b, L"okBtn"); }, kMessageBoxOk, "okBtn"},
      {L"ExitTipWnd.xml", [](CMessageBoxWnd& b) { ClickControl(b, L"cancelBtn"); }, kMessageBoxCancel, "cancelBtn"},
      {L"NetworkTipWnd.xml", [](CMessageBoxWnd& b) { ClickControl(b, L"closebtn"); }, kMessageBoxOther, "closebtn"},
      {L"InstalledPathTipWnd.xml", [](CMessageBoxWnd& b) { ::PostMessageW(b.GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0); },
       kMessageBoxCancel, "Alt+F4"},
      {L"MessageBox2Wnd.xml", [](CMessageBoxWnd& b) { ClickControl(b, L"closebtn"); }, kMessageBoxOther,
       "closebtn of a message box"},
      // The keyboard: Escape means the close button, Enter the main button
      // the prompt opens with (the filled one, or the close button).
      {L"ExitTipWnd.xml", [](CMessageBoxWnd& b) { SendKey(b.GetHWND(), VK_ESCAPE); }, kMessageBoxOther, "Escape"},
      {L"ExitTipWnd.xml", [](CMessageBoxWnd& b) { SendKey(b.GetHWND(), VK_RETURN); }, kMessageBoxCancel, "Enter on 否"},
      {L"NetworkTipWnd.xml", [](CMessageBoxWnd& b) { SendKey(b.GetHWND(), VK_RETURN); }, kMessageBoxOk,
       "Enter on 重新安装"},
      {L"InstalledPathTipWnd.xml", [](CMessageBoxWnd& b) { SendKey(b.GetHWND(), VK_RETURN); }, kMessageBoxOk,
       "Enter on 安装最新版本"},
      {L"MessageBox1Wnd.xml", [](CMessageBoxWnd& b) { SendKey(b.GetHWND(), VK_RETURN); }, kMessageBoxOther,
       "Enter on a message box"},
      {L"NetworkTipWnd.xml",
       [](CMessageBoxWnd& b) {
         // Tab order wraps around: from the focused 重新安装 the first Tab reaches the close button,
         // and the second reaches 稍后再试.
         SendKey(b.GetHWND(), VK_TAB);  // from 重新安装 round to the close button
         SendKey(b.GetHWND(), VK_TAB);  // then 稍后再试
         SendKey(b.GetHWND(), VK_SPACE);
       },
       kMessageBoxCancel, "Tab, Tab, Space on 稍后再试"},
  };
  for (const auto& c : cases) {
    // Every case builds a fresh prompt, so focus and result from the previous case cannot leak
    // into it.
    CMessageBoxWnd box(TestSettings(), SkinFor(c.skin));
    ASSERT_NE(box.Create(nullptr, L"消息框", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr);
    // The action is registered before ShowModal, so it runs inside the modal loop, and ShowModal
    // returns only after the action has closed the prompt.
    WhileModal([&] { c.act(box); });
    box.ShowModal();
    EXPECT_EQ(box.Result(), c.result) << c.what;
  }
}

TEST_F(FrameTest, MessageBoxCallShowsTextAndCaptionOverItsDisabledOwner) {
  OpenPrompt owner(L"MessageBox2Wnd.xml");
  HWND ownerWnd = owner.box.GetHWND();
  ::SetWindowPos(ownerWnd, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  struct Seen {
    bool ownerDisabled = false;
    std::wstring text, caption, title;
    RECT rect{};
  } seen;
  WhileModal([&] {
    CMessageBoxWnd* box = ShownPrompt(L"MessageBox1Wnd");
    ASSERT_NE(box, nullptr);
    seen.ownerDisabled = !::IsWindowEnabled(ownerWnd);
    seen.text = box->TextLabel()->GetText();
    seen.caption = box->CaptionLabel()->GetText();
    wchar_t title[64] = {};
    ::GetWindowTextW(box->GetHWND(), title, 64);
    seen.title = title;
    ::GetWindowRect(box->GetHWND(), &seen.rect);
    ClickControl(*box, L"closebtn");
  });
  EXPECT_EQ(ShowMessageBox(TestSettings(), ownerWnd, SkinFor(L"MessageBox1Wnd.xml"), L"正文", L"标题"),
            kMessageBoxOther);
  EXPECT_TRUE(seen.ownerDisabled);
  EXPECT_TRUE(::IsWindowEnabled(ownerWnd));
  EXPECT_EQ(seen.text, L"正文");
  EXPECT_EQ(seen.caption, L"标题");
  EXPECT_EQ(seen.title, L"标题") << "the window is named by its caption, for screen readers";
  // Centred on the owner (360 x 180 around 360 x 100).
  EXPECT_EQ(seen.rect.left, 200);
  // The owner is 360 x 180 and the prompt 360 x 100, so the prompt sits (180 − 100) / 2 = 40 below
  // the owner's top. Equal widths keep its left edge at the owner's 200.
  EXPECT_EQ(seen.rect.top, 150 + 40);

  // Without text or caption the skin's own stay.
  WhileModal([&] {
    CMessageBoxWnd* box = ShownPrompt(L"MessageBox1Wnd");
    ASSERT_NE(box, nullptr);
    seen.text = box->TextLabel()->GetText();
    seen.caption = box->CaptionLabel()->GetText();
    ::PostMessageW(box->GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  // With null text and caption, closing through SC_CLOSE answers Cancel, and the labels keep the
  // skin's own TEXT and CAPTION.
  EXPECT_EQ(ShowMessageBox(TestSettings(), ownerWnd, SkinFor(L"MessageBox1Wnd.xml"), nullptr, nullptr),
            kMessageBoxCancel);
  EXPECT_EQ(seen.text, L"TEXT");
  EXPECT_EQ(seen.caption, L"CAPTION");
}

TEST_F(FrameTest, PromptGoesWithItsOwnerAndAnswersCancel) {
  OpenPrompt owner(L"MessageBox2Wnd.xml");
  HWND ownerWnd = owner.box.GetHWND();
  // The owner is destroyed while the prompt is modal. The prompt must then close by itself,
  // answering Cancel, and leave no ExitTipWnd on screen.
  WhileModal([&] { ::DestroyWindow(ownerWnd); });
  EXPECT_EQ(ShowMessageBox(TestSettings(), ownerWnd, SkinFor(L"ExitTipWnd.xml"), nullptr, nullptr), kMessageBoxCancel);
  EXPECT_EQ(ShownPrompt(L"ExitTipWnd"), nullptr);
}
