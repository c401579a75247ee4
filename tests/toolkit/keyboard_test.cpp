// The dialog keyboard of skinned windows: Tab order over the shown and
// enabled controls, Enter, Space and Escape, and the focus ring that shows
// once the keyboard was used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_window.h"
#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/layouts.h"

using namespace SkinUI;

namespace {

// Posted where the keyboard is: the text field when it has the focus.
void PressKey(CTestWindow& w, UINT key, bool shift = false) {
  // Shift is written into this thread's keyboard state before the keys are posted and cleared
  // again after pumping, so only this one key press sees it held.
  BYTE state[256] = {};
  ::GetKeyboardState(state);
  state[VK_SHIFT] = shift ? 0x80 : 0;
  ::SetKeyboardState(state);
  HWND target = w.GetHWND();
  // When a text field has the focus, the keys go to its native edit window, which is where a real
  // key press would arrive.
  if (auto* edit = dynamic_cast<CEditControl*>(w.PaintManager().GetFocus())) target = edit->GetNativeWindow();
  ::PostMessageW(target, WM_KEYDOWN, key, 1);
  ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  PumpFor(w.ProcessSettings(), 30);
  state[VK_SHIFT] = 0;
  ::SetKeyboardState(state);
}

// "(none)" stands for no focused control, so a lost focus shows up as a mismatch in the compared
// lists.
std::wstring FocusName(CTestWindow& w) {
  CControl* c = w.PaintManager().GetFocus();
  return c != nullptr ? c->GetName() : L"(none)";
}

}  // namespace

TEST(Keyboard, TabAndShiftTabVisitShownEnabledControlsInReadingOrder) {
  struct Case {
    const wchar_t* skin;
    int page;  // of "mainTabLt", -1 for a prompt
    std::vector<const wchar_t*> disabled;
    std::vector<const wchar_t*> order;
  } cases[] = {
      // The licence row is hidden by the skin.
      {L"MainWnd.xml", 0, {}, {L"minbtn", L"closebtn", L"defaultInstallBtn", L"customeBtn"}},
      {L"MainWnd.xml",
       1,
       {L"chDirBtn"},
       {L"minbtn", L"closebtn", L"installDirEdit", L"createDSCb", L"createQSCb", L"customeInstallBtn"}},
      {L"MainWnd.xml", 3, {}, {L"minbtn", L"closebtn", L"openProduceBtn"}},
      {L"ExitTipWnd.xml", -1, {}, {L"closebtn", L"okBtn", L"cancelBtn"}},
  };
  for (const Case& c : cases) {
    CTestWindow w(c.skin);
    ASSERT_TRUE(w.Open());
    if (c.page >= 0) w.Find<CTabLayout>(L"mainTabLt")->SelectItem(c.page, false);
    // On page 1 the disabled chDirBtn must drop out of the order between the text field and the
    // check boxes.
    for (const wchar_t* name : c.disabled) w.FindControl(name)->SetEnabled(false);
    std::vector<std::wstring> forward, backward;
    // One more Tab than there are controls checks the wrap back to the first control. Shift+Tab
    // then starts from that first control, so it visits the list reversed. On page 3 this gives
    // minbtn, closebtn, openProduceBtn, minbtn forwards, then openProduceBtn, closebtn, minbtn
    // backwards.
    for (size_t i = 0; i <= c.order.size(); ++i) {
      PressKey(w, VK_TAB);
      forward.push_back(FocusName(w));
    }
    for (size_t i = 0; i < c.order.size(); ++i) {
      PressKey(w, VK_TAB, true);
      backward.push_back(FocusName(w));
    }
    std::vector<std::wstring> wantForward(c.order.begin(), c.order.end());
    wantForward.push_back(c.order.front());  // round again
    std::vector<std::wstring> wantBackward(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(forward, wantForward) << "page " << c.page;
    EXPECT_EQ(backward, wantBackward) << "page " << c.page;
  }
}

TEST(Keyboard, EnterSpaceAndEscapeActOnTheRightControl) {
  struct Case {
    const wchar_t* skin;
    int page;
    const wchar_t* focus;  // null: no control has the focus
    const wchar_t* hide;   // a control hidden first, or null
    UINT key;
    const wchar_t* clicked;  // null: no click at all
    const char* what;
  } cases[] = {
      {L"MainWnd.xml", 0, nullptr, nullptr, VK_RETURN, L"defaultInstallBtn", "Enter with no focus: default button"},
      {L"MainWnd.xml", 0, L"customeBtn", nullptr, VK_RETURN, L"customeBtn", "Enter on a focused button"},
      {L"MainWnd.xml", 0, L"customeBtn", nullptr, VK_SPACE, L"customeBtn", "Space on a focused button"},
      {L"MainWnd.xml", 1, L"createDSCb", nullptr, VK_SPACE, L"createDSCb", "Space toggles a check box"},
      {L"MainWnd.xml", 1, L"createQSCb", nullptr, VK_RETURN, L"createQSCb", "Enter toggles a check box"},
      {L"MainWnd.xml", 1, L"installDirEdit", nullptr, VK_RETURN, L"customeInstallBtn",
       "Enter in the text field: default button"},
      {L"MainWnd.xml", 1, L"installDirEdit", nullptr, VK_ESCAPE, L"closebtn", "Escape in the text field"},
      {L"MainWnd.xml", 0, L"customeBtn", nullptr, VK_ESCAPE, L"closebtn", "Escape: the close button"},
      {L"MainWnd.xml", 2, nullptr, L"titleGrpCtn", VK_ESCAPE, nullptr, "Escape without a shown close button"},
      {L"ExitTipWnd.xml", -1, L"okBtn", nullptr, VK_ESCAPE, L"closebtn", "Escape in a prompt"},
  };
  for (const Case& c : cases) {
    CTestWindow w(c.skin);
    ASSERT_TRUE(w.Open());
    HWND h = w.GetHWND();
    if (c.page >= 0) w.Find<CTabLayout>(L"mainTabLt")->SelectItem(c.page, false);
    if (c.hide != nullptr) w.FindControl(c.hide)->SetVisible(false);
    w.PaintManager().LayoutNow();
    // Page 1 uses customeInstallBtn as its default button and the other pages use
    // defaultInstallBtn; Enter with no focus, or in the text field, is expected to click it.
    w.PaintManager().SetDefaultButton(w.FindControl(c.page == 1 ? L"customeInstallBtn" : L"defaultInstallBtn"));
    // When the expected control is an option, its selected state is recorded first so the test can
    // check that the key toggled it.
    auto* option = c.clicked != nullptr ? w.Find<COptionControl>(c.clicked) : nullptr;
    const bool selectedBefore = option != nullptr && option->IsSelected();
    if (c.focus != nullptr) w.FindControl(c.focus)->SetFocus();
    // Notes from opening and focusing are cleared so that only the key press's clicks are counted.
    w.notes.clear();
    PressKey(w, c.key);
    const auto clicks = w.NotesOf(L"click");
    // With the close button's group hidden, Escape must click nothing and must leave the window
    // open.
    if (c.clicked == nullptr) {
      EXPECT_TRUE(clicks.empty()) << c.what;
      EXPECT_TRUE(::IsWindow(h)) << c.what;
      continue;
    }
    ASSERT_EQ(clicks.size(), 1u) << c.what;
    EXPECT_EQ(clicks[0].sender, c.clicked) << c.what;
    if (option != nullptr) {
      EXPECT_NE(option->IsSelected(), selectedBefore) << c.what;
    }
    // The close button's click closes the window, as a mouse click does.
    if (std::wstring(c.clicked) == L"closebtn") {
      // The window is destroyed asynchronously, so the test pumps until the handle is no longer a
      // window.
      EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h); })) << c.what;
    }
  }
}

TEST(Keyboard, FocusRingShowsInTheAccentColourOnceTheKeyboardWasUsed) {
  // Settings of its own: no key used yet, whatever other tests pressed.
  CProcessSettings settings;
  CTestWindow w(settings, L"MainWnd.xml");
  ASSERT_TRUE(w.Open());
  CControl* button = w.FindControl(L"defaultInstallBtn");
  ASSERT_NE(button, nullptr);
  button->SetFocus();
  w.PaintManager().LayoutNow();
  const RECT r = button->GetPos();
  const int midY = (r.top + r.bottom) / 2, midX = (r.left + r.right) / 2;
  auto pixel = [&](int x, int y) {
    CImage image;
    w.PaintManager().RenderToImage(image);
    return Unpremultiply(image.pixels[static_cast<size_t>(y) * image.width + x]);
  };
  // The pixel three columns left of the button, at its middle, gives the background seen before
  // any key is used.
  const uint32_t beside = pixel(r.left - 3, midY);
  EXPECT_NE(beside, 0xFF1675FEu) << "a ring before any key";

  // Pressing Shift alone counts as using the keyboard for these settings.
  PressKey(w, VK_SHIFT);
  EXPECT_TRUE(settings.FocusCuesShown());
  // Two pixels wide, one pixel apart from the control, on every side.
  EXPECT_EQ(pixel(r.left - 3, midY), 0xFF1675FEu);
  EXPECT_EQ(pixel(r.left - 2, midY), 0xFF1675FEu);
  EXPECT_EQ(pixel(r.left - 1, midY), beside);
  // Right and bottom are exclusive, so on those sides the ring covers right+1 to right+2 and
  // bottom+1 to bottom+2, while on the left and top it covers left-3 to left-2 and top-3 to top-2;
  // each check takes the ring's outer pixel.
  EXPECT_EQ(pixel(r.right + 2, midY), 0xFF1675FEu);
  EXPECT_EQ(pixel(midX, r.top - 3), 0xFF1675FEu);
  EXPECT_EQ(pixel(midX, r.bottom + 2), 0xFF1675FEu);

  // Not while the window is disabled under a prompt.
  ::EnableWindow(w.GetHWND(), FALSE);
  // Each pixel call renders the window again, so the ring must vanish while the window is disabled
  // and come back once it is enabled.
  EXPECT_EQ(pixel(r.left - 3, midY), beside);
  ::EnableWindow(w.GetHWND(), TRUE);
  EXPECT_EQ(pixel(r.left - 3, midY), 0xFF1675FEu);

  // It moves with the focus.
  w.FindControl(L"customeBtn")->SetFocus();
  // Once the focus moves to customeBtn, the first button's ring pixel shows the background again.
  EXPECT_EQ(pixel(r.left - 3, midY), beside);
}

TEST(Keyboard, FocusCuesBelongToTheWindowsOfOneSettingsObject) {
  CProcessSettings mine, other;
  // The two windows built from "mine" share its cue state, while "stranger" is built from a
  // separate settings object.
  CTestWindow typed(mine, L"MainWnd.xml"), sibling(mine, L"ExitTipWnd.xml"), stranger(other, L"ExitTipWnd.xml");
  ASSERT_TRUE(typed.Open());
  ASSERT_TRUE(sibling.Open(nullptr, 300, 300));
  ASSERT_TRUE(stranger.Open(nullptr, 500, 300));
  PressKey(typed, VK_SHIFT);
  EXPECT_TRUE(mine.FocusCuesShown());
  EXPECT_FALSE(other.FocusCuesShown()) << "a key in one program's window shows nothing in another's";
}
