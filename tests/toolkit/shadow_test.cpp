// The drop shadow behind a frameless window: a layered, click-through
// pop-up that follows its window, drawn fading outward from the window's
// outline, with settings that keep to their ranges.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "test_window.h"
#include "toolkit/window_shadow.h"
#include "utils/gdi_resource.h"

using SkinUI::CWindowShadow;

namespace {

class ShadowTest : public ::testing::Test {
 protected:
  // The shadow's own behaviour, also where the display does not blend it.
  static void SetUpTestSuite() {
    CWindowShadow::Initialize(::GetModuleHandleW(nullptr), CWindowShadow::Support::Always);
  }
};

// A window of a prompt's size and outline (360 x 100, rounded corners) at
// (100, 100) with a shadow of size 6 at position (1, 1).
struct ShadowedWindow {
  ShadowedWindow() {
    window.Open();
    shadow.SetSize(6);
    shadow.SetPosition(1, 1);
    made = shadow.Create(window.GetHWND());
    PumpFor(50);
  }
  CTestWindow window{L"MessageBox1Wnd.xml"};
  CWindowShadow shadow;
  bool made = false;
};

}  // namespace

TEST_F(ShadowTest, IsALayeredClickThroughPopupThatFollowsItsWindow) {
  ShadowedWindow w;
  ASSERT_TRUE(w.made);
  HWND frame = w.window.GetHWND();
  HWND shadow = w.shadow.ShadowWindow();
  ASSERT_NE(shadow, nullptr);
  wchar_t cls[64] = {};
  ::GetClassNameW(shadow, cls, 64);
  EXPECT_STREQ(cls, L"SkinShadowWnd");
  EXPECT_EQ(::GetWindow(shadow, GW_OWNER), frame);
  const LONG_PTR ex = ::GetWindowLongPtrW(shadow, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  EXPECT_TRUE(ex & WS_EX_TRANSPARENT);
  EXPECT_TRUE(::GetWindowLongPtrW(shadow, GWL_STYLE) & WS_POPUP);
  EXPECT_TRUE(::IsWindowVisible(shadow));
  EXPECT_FALSE(CWindowShadow().Create(frame)) << "one shadow a window";

  // Size 6 at position (1,1): 5 px beyond the top and left, 7 px beyond the
  // right and bottom.
  RECT fr, sr;
  ::GetWindowRect(frame, &fr);
  ::GetWindowRect(shadow, &sr);
  EXPECT_EQ(fr.left - sr.left, 5);
  EXPECT_EQ(fr.top - sr.top, 5);
  EXPECT_EQ(sr.right - fr.right, 7);
  EXPECT_EQ(sr.bottom - fr.bottom, 7);

  ::SetWindowPos(frame, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PumpFor(30);
  ::GetWindowRect(shadow, &sr);
  EXPECT_EQ(sr.left, 295);
  EXPECT_EQ(sr.top, 195);

  ::ShowWindow(frame, SW_HIDE);
  EXPECT_FALSE(::IsWindowVisible(shadow));
  ::ShowWindow(frame, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(::IsWindowVisible(shadow));
  ::ShowWindow(frame, SW_MINIMIZE);
  EXPECT_FALSE(::IsWindowVisible(shadow));
  ::ShowWindow(frame, SW_RESTORE);
  PumpFor(30);
  EXPECT_TRUE(::IsWindowVisible(shadow));

  ::DestroyWindow(frame);
  EXPECT_FALSE(::IsWindow(shadow));
  EXPECT_EQ(w.shadow.ShadowWindow(), nullptr);
}

TEST_F(ShadowTest, FadesOutwardFromTheWindowOutlineAndLeavesTheWindowUntinted) {
  ShadowedWindow w;
  ASSERT_TRUE(w.made);
  CWindowShadow& shadow = w.shadow;
  ASSERT_TRUE(shadow.SetPosition(0, 0));
  ASSERT_TRUE(shadow.SetSize(8));
  ASSERT_TRUE(shadow.SetSharpness(4));
  ASSERT_TRUE(shadow.SetDarkness(200));
  shadow.SetColor(0x00FF0000);  // blue
  std::vector<uint32_t> bits;
  RECT at;
  ASSERT_TRUE(shadow.Render(bits, at));
  const int width = at.right - at.left, height = at.bottom - at.top;
  ASSERT_EQ(width, 360 + 16);
  ASSERT_EQ(height, 100 + 16);
  auto alpha = [&](int x, int y) { return bits[static_cast<size_t>(y) * width + x] >> 24; };

  // Along the middle of the left edge, from the outer border inward: full
  // darkness up to size - sharpness = 4 px from the window, then a linear
  // fade that would reach zero 5 px further out.
  const int y = height / 2;
  EXPECT_EQ(alpha(0, y), 40u) << "8 px out";
  EXPECT_EQ(alpha(2, y), 120u) << "6 px out";
  EXPECT_EQ(alpha(3, y), 160u) << "5 px out";
  EXPECT_EQ(alpha(4, y), 200u) << "4 px out";
  EXPECT_EQ(alpha(7, y), 200u) << "1 px out";
  EXPECT_EQ(alpha(8, y), 0u) << "under the window";
  EXPECT_EQ(alpha(width / 2, height / 2), 0u) << "under the window";
  // Premultiplied blue, no red or green.
  const uint32_t p = bits[static_cast<size_t>(y) * width + 5];
  EXPECT_EQ(p & 0xFF, p >> 24);
  EXPECT_EQ((p >> 8) & 0xFFFF, 0u);

  // The rounded corner's outside pixel (the window's region leaves it out)
  // is shadow, not hole.
  Utils::UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
  const int kind = ::GetWindowRgn(w.window.GetHWND(), region.get());
  if (kind != ERROR && !::PtInRegion(region.get(), 0, 0)) {
    EXPECT_GT(alpha(8, 8), 0u);
  }
}

TEST_F(ShadowTest, SettersRefuseValuesOutsideTheirRange) {
  CWindowShadow s;
  struct Case {
    const char* what;
    std::function<bool()> set;
    bool accepted;
  } cases[] = {
      {"size -20", [&] { return s.SetSize(-20); }, true},
      {"size 21", [&] { return s.SetSize(21); }, false},
      {"size -21", [&] { return s.SetSize(-21); }, false},
      {"sharpness 20", [&] { return s.SetSharpness(20); }, true},
      {"sharpness 21", [&] { return s.SetSharpness(21); }, false},
      {"darkness 255", [&] { return s.SetDarkness(255); }, true},
      {"darkness 256", [&] { return s.SetDarkness(256); }, false},
      {"position 20,-20", [&] { return s.SetPosition(20, -20); }, true},
      {"position 0,21", [&] { return s.SetPosition(0, 21); }, false},
      {"position -21,0", [&] { return s.SetPosition(-21, 0); }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set(), c.accepted) << c.what;
  // Refusals kept the last accepted values.
  EXPECT_EQ(s.Size(), -20);
  EXPECT_EQ(s.Sharpness(), 20u);
  EXPECT_EQ(s.Darkness(), 255u);
  EXPECT_EQ(s.Position().x, 20);
  EXPECT_EQ(s.Position().y, -20);
  s.SetColor(0xAA003B76);
  EXPECT_EQ(s.Color(), 0x003B76u) << "the highest byte is dropped";
}
