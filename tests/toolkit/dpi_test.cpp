// Display scaling: images taken at a scale, and a window moved to 150 %,
// 200 % and back through WM_DPICHANGED (a move to a monitor of another
// scale; Wine has one DPI for all monitors and never sends it itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_window.h"
#include "toolkit/label.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_image.h"

using namespace SkinUI;

namespace {

std::string N(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The controls of the main window's first page and title row.
const wchar_t* const kControls[] = {L"winCtn",   L"titleTabLt", L"titleGrpCtn",       L"minbtn",
                                    L"closebtn", L"mainTabLt",  L"defaultInstallBtn", L"customeBtn"};

// White text on the blue button differs in red.
int Red(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }

int Scaled(int v, int dpi) { return ::MulDiv(v, dpi, 96); }

// Moves the window to a "monitor" of another DPI, in the rectangle the
// system would suggest there.
RECT SendDpiChanged(HWND hwnd, int dpi, SIZE logical) {
  RECT window;
  ::GetWindowRect(hwnd, &window);
  RECT suggested{window.left, window.top, window.left + Scaled(logical.cx, dpi), window.top + Scaled(logical.cy, dpi)};
  ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  return suggested;
}

// Premultiplied pixels of the window's client area.
CImage Render(CTestWindow& w) {
  CImage img;
  w.PaintManager().RenderToImage(img);
  return img;
}

// Rows of a rectangle of the picture holding pixels far from the colour
// at its top-left corner (ink on a plain background).
std::pair<int, int> InkRows(const CImage& img, const RECT& rc) {
  const uint32_t bg = img.pixels[static_cast<size_t>(rc.top) * img.width + rc.left];
  int first = -1, last = -1;
  for (int y = rc.top; y < rc.bottom; ++y) {
    for (int x = rc.left; x < rc.right; ++x) {
      const uint32_t p = img.pixels[static_cast<size_t>(y) * img.width + x];
      if (std::abs(Red(p) - Red(bg)) > 64) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

}  // namespace

TEST(DisplayScale, ImagesTakeTheNearestRenderingAndResampleTheRest) {
  ASSERT_TRUE(CSkinArchive::Instance().OpenFromResource(::GetModuleHandleW(nullptr), 147));
  // scale.png is red at 4x4, its 1.5x rendering green at 6x6, its 2x
  // rendering blue at 8x8. A tie (125 %, 175 %) takes the larger rendering.
  struct Case {
    int dpi;
    int side;
    uint32_t colour;
  } cases[] = {{96, 4, 0xFFFF0000},  {120, 5, 0xFF00FF00}, {144, 6, 0xFF00FF00},
               {168, 7, 0xFF0000FF}, {192, 8, 0xFF0000FF}, {288, 12, 0xFF0000FF}};
  for (const Case& c : cases) {
    std::shared_ptr<CImage> img = LoadImageFile(L"res\\test\\scale.png", false, 0, c.dpi);
    ASSERT_NE(img, nullptr) << c.dpi;
    EXPECT_EQ(img->width, c.side) << c.dpi;
    EXPECT_EQ(img->height, c.side) << c.dpi;
    EXPECT_EQ(img->logicalWidth, 4) << c.dpi;
    for (uint32_t p : img->pixels) ASSERT_EQ(p, c.colour) << c.dpi;
  }

  // Without a rendering of its own the 1x image is resampled with a smooth
  // filter: the flat halves stay exact, the edge between them gets grey
  // steps (a nearest-pixel stretch would have none).
  std::shared_ptr<CImage> edge = LoadImageFile(L"res\\test\\edge.png", false, 0, 192);
  ASSERT_NE(edge, nullptr);
  ASSERT_EQ(edge->width, 16);
  ASSERT_EQ(edge->height, 4);
  EXPECT_EQ(edge->pixels[0], 0xFF000000u);
  EXPECT_EQ(edge->pixels[15], 0xFFFFFFFFu);
  int greys = 0;
  for (int x = 0; x < 16; ++x) {
    const uint32_t v = edge->pixels[static_cast<size_t>(x)] & 0xFF;
    if (v > 0 && v < 255) ++greys;
    if (x > 0) {
      EXPECT_GE(v, edge->pixels[static_cast<size_t>(x - 1)] & 0xFF) << "monotonic at " << x;
    }
  }
  EXPECT_GE(greys, 2);
  EXPECT_EQ(ScaledImageName(L"res\\mainWnd\\logo.png", L"2x"), L"res\\mainWnd\\logo@2x.png");
  EXPECT_EQ(ScaledImageName(L"res\\a.b\\logo", L"2x"), L"res\\a.b\\logo@2x");
}

TEST(DisplayScale, DpiChangeRelaysTheWindowOutAtTheNewScaleAndBack) {
  CTestWindow w(L"mainWnd.xml");
  ASSERT_TRUE(w.Open());
  CPaintManager& pm = w.PaintManager();
  ASSERT_EQ(pm.GetDpi(), 96) << "the test prefix runs at 100 %";
  pm.LayoutNow();
  std::map<std::wstring, RECT> base;
  for (const wchar_t* name : kControls) {
    ASSERT_NE(w.FindControl(name), nullptr) << N(name);
    base[name] = w.FindControl(name)->GetPos();
  }
  const int baseFont = pm.GetFontInfo(1).metrics.tmHeight;

  for (int dpi : {144, 192, 120, 96}) {
    SCOPED_TRACE(dpi);
    const RECT suggested = SendDpiChanged(w.GetHWND(), dpi, SIZE{600, 400});
    PumpFor(20);
    pm.LayoutNow();
    EXPECT_EQ(pm.GetDpi(), dpi);
    RECT window, client;
    ::GetWindowRect(w.GetHWND(), &window);
    ::GetClientRect(w.GetHWND(), &client);
    EXPECT_TRUE(::EqualRect(&window, &suggested));
    EXPECT_EQ(client.right, Scaled(600, dpi));
    EXPECT_EQ(client.bottom, Scaled(400, dpi));

    // Every rectangle scales with the window, within the rounding of the
    // layout's shares (and exactly back at 96).
    const int slack = dpi == 96 ? 0 : 2;
    for (const wchar_t* name : kControls) {
      const RECT& b = base[name];
      const RECT& r = w.FindControl(name)->GetPos();
      EXPECT_NEAR(r.left, Scaled(b.left, dpi), slack) << N(name);
      EXPECT_NEAR(r.top, Scaled(b.top, dpi), slack) << N(name);
      EXPECT_NEAR(r.right, Scaled(b.right, dpi), slack) << N(name);
      EXPECT_NEAR(r.bottom, Scaled(b.bottom, dpi), slack) << N(name);
    }
    // Fonts are made at the scaled height.
    EXPECT_NEAR(pm.GetFontInfo(1).metrics.tmHeight, Scaled(baseFont, dpi), 2);

    // The caption band (35 px) drags at its scaled height; the close
    // button inside it clicks.
    auto hit = [&](int x, int y) {
      POINT pt{x, y};
      ::ClientToScreen(w.GetHWND(), &pt);
      return ::SendMessageW(w.GetHWND(), WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    };
    EXPECT_EQ(hit(Scaled(300, dpi), Scaled(35, dpi) - 1), HTCAPTION);
    EXPECT_EQ(hit(Scaled(300, dpi), Scaled(35, dpi) + 1), HTCLIENT);
    const RECT& close = w.FindControl(L"closebtn")->GetPos();
    EXPECT_EQ(hit((close.left + close.right) / 2, (close.top + close.bottom) / 2), HTCLIENT);

    // The rounded region follows the new size.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(w.GetHWND(), region), ERROR);
    RECT box;
    ::GetRgnBox(region, &box);
    ::DeleteObject(region);
    EXPECT_EQ(box.right, client.right);
    EXPECT_EQ(box.bottom, client.bottom);
  }
}

TEST(DisplayScale, ADpiChangeWithoutAUsableDpiOrRectangle) {
  CTestWindow w(L"exitTipWnd.xml");
  ASSERT_TRUE(w.Open());
  const HWND hwnd = w.GetHWND();
  auto size = [hwnd] {
    RECT r;
    ::GetClientRect(hwnd, &r);
    return std::make_pair(r.right, r.bottom);
  };
  // Not a DPI a display has: nothing changes.
  for (int dpi : {0, 20, 5000}) {
    RECT suggested{0, 0, 50, 50};
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(w.PaintManager().GetDpi(), 96) << dpi;
    EXPECT_EQ(size(), std::make_pair(360L, 180L)) << dpi;
  }
  // No rectangle, or an empty one: the window keeps its place and scales.
  ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
  EXPECT_EQ(size(), std::make_pair(540L, 270L));
  RECT empty{10, 10, 10, 10};
  ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&empty));
  EXPECT_EQ(size(), std::make_pair(720L, 360L));
  EXPECT_EQ(w.PaintManager().GetDpi(), 192);
}

TEST(DisplayScale, TextIsDrawnAtTheScaleNotStretched) {
  CTestWindow w(L"mainWnd.xml");
  ASSERT_TRUE(w.Open());
  CControl* button = w.FindControl(L"defaultInstallBtn");
  ASSERT_NE(button, nullptr);
  const CImage at96 = Render(w);
  const RECT r96 = button->GetPos();
  SendDpiChanged(w.GetHWND(), 192, SIZE{600, 400});
  const CImage at192 = Render(w);
  const RECT r192 = button->GetPos();
  ASSERT_EQ(at192.width, 1200);
  ASSERT_EQ(r192.right - r192.left, 2 * (r96.right - r96.left));
  ASSERT_EQ(r192.bottom - r192.top, 2 * (r96.bottom - r96.top));

  // The label's ink is twice as tall ...
  const auto ink96 = InkRows(at96, r96);
  const auto ink192 = InkRows(at192, r192);
  ASSERT_GE(ink96.first, 0);
  ASSERT_GE(ink192.first, 0);
  EXPECT_NEAR(ink192.second - ink192.first + 1, 2 * (ink96.second - ink96.first + 1), 3);

  // ... and drawn from a font at 36 px, not the 18 px glyphs doubled: the
  // picture differs from the 96 DPI button stretched pixel for pixel, and
  // its glyph edges are not 2x2 blocks.
  int differing = 0, splitBlocks = 0;
  for (int y = 0; y < r192.bottom - r192.top; ++y) {
    for (int x = 0; x < r192.right - r192.left; ++x) {
      const uint32_t big = at192.pixels[static_cast<size_t>(r192.top + y) * at192.width + r192.left + x];
      const uint32_t small = at96.pixels[static_cast<size_t>(r96.top + y / 2) * at96.width + r96.left + x / 2];
      if (std::abs(Red(big) - Red(small)) > 48) ++differing;
      if ((x % 2) == 0 && (y % 2) == 0) {
        const size_t at = static_cast<size_t>(r192.top + y) * at192.width + r192.left + x;
        if (at192.pixels[at] != at192.pixels[at + 1] || at192.pixels[at] != at192.pixels[at + at192.width]) {
          ++splitBlocks;
        }
      }
    }
  }
  EXPECT_GT(differing, 100);
  EXPECT_GT(splitBlocks, 100);
}

TEST(DisplayScale, APromptOpensAtItsOwnersScale) {
  CTestWindow owner(L"mainWnd.xml");
  ASSERT_TRUE(owner.Open());
  for (int dpi : {144, 192}) {
    SCOPED_TRACE(dpi);
    SendDpiChanged(owner.GetHWND(), dpi, SIZE{600, 400});
    CTestWindow prompt(L"exitTipWnd.xml");
    ASSERT_TRUE(prompt.Open(owner.GetHWND()));
    EXPECT_EQ(prompt.PaintManager().GetDpi(), dpi);
    RECT client;
    ::GetClientRect(prompt.GetHWND(), &client);
    EXPECT_EQ(client.right, Scaled(360, dpi));
    EXPECT_EQ(client.bottom, Scaled(180, dpi));
    prompt.PaintManager().LayoutNow();
    const RECT& ok = prompt.FindControl(L"okBtn")->GetPos();
    EXPECT_EQ(ok.right - ok.left, Scaled(76, dpi));
    EXPECT_EQ(ok.bottom - ok.top, Scaled(32, dpi));
  }
}

TEST(DisplayScale, AWindowTakesTheScaleOfItsOwnSettings) {
  CProcessSettings doubled;
  doubled.SetDpiOverride(192);
  CTestWindow big(doubled, L"exitTipWnd.xml"), plain(L"exitTipWnd.xml");
  ASSERT_TRUE(big.Open());
  ASSERT_TRUE(plain.Open(nullptr, 500, 100));
  EXPECT_EQ(big.PaintManager().GetDpi(), 192);
  EXPECT_EQ(plain.PaintManager().GetDpi(), TestSettings().DpiForWindow(plain.GetHWND()));
  EXPECT_NE(plain.PaintManager().GetDpi(), 192) << "the override of other settings reaches no other window";
  RECT client;
  ::GetClientRect(big.GetHWND(), &client);
  EXPECT_EQ(client.right, Scaled(360, 192));
  // A prompt of the big window, of the same settings, finds its owner there.
  CTestWindow prompt(doubled, L"exitTipWnd.xml");
  ASSERT_TRUE(prompt.Open(big.GetHWND()));
  EXPECT_EQ(prompt.PaintManager().GetDpi(), 192);
}

TEST(DisplayScale, AnOverrideNoDisplayCanHaveIsNone) {
  CProcessSettings settings;
  const int system = settings.DpiForWindow(nullptr);
  const struct {
    int asked, got;
  } cases[] = {{48, 48}, {144, 144}, {960, 960}, {47, system}, {961, system}, {0, system}, {-96, system}};
  for (const auto& c : cases) {
    settings.SetDpiOverride(192);
    settings.SetDpiOverride(c.asked);
    EXPECT_EQ(settings.DpiForWindow(nullptr), c.got) << c.asked;
  }
}

TEST(DisplayScale, ImagesPreparedAheadAreTakenOnceAtTheirScale) {
  ASSERT_TRUE(CSkinArchive::Instance().OpenFromResource(::GetModuleHandleW(nullptr), 147));
  CPreparedImages& prepared = CPreparedImages::Instance();
  prepared.Announce(L"res\\test\\scale.png", 144);
  // Asked for while the read-ahead thread still decodes it: the taker waits.
  std::thread ahead([&prepared] {
    ::Sleep(50);
    prepared.Prepare();
  });
  std::shared_ptr<CImage> taken = prepared.Take(L"RES\\test\\scale.png", 144);
  ahead.join();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->width, 6);
  EXPECT_EQ(taken->pixels, LoadImageFile(L"res\\test\\scale.png", false, 0, 144)->pixels);
  EXPECT_EQ(prepared.Take(L"res\\test\\scale.png", 144), nullptr) << "given once";
  EXPECT_EQ(prepared.Take(L"res\\test\\scale.png", 192), nullptr) << "not announced at 192";
  // Prepared at a scale the window does not have: dropped when the window
  // asks at its own.
  prepared.Announce(L"res\\test\\scale.png", 120);
  EXPECT_EQ(prepared.Take(L"res\\test\\scale.png", 96), nullptr);
  prepared.Prepare();
  EXPECT_EQ(prepared.Take(L"res\\test\\scale.png", 120), nullptr) << "dropped";
  // Given up: a taker does not wait for what will never come.
  prepared.Announce(L"res\\test\\edge.png", 96);
  prepared.Cancel();
  EXPECT_EQ(prepared.Take(L"res\\test\\edge.png", 96), nullptr);
}
