// What the back buffer holds after painting: colours, images with their
// image-string keys, missing and broken images, rounded fills, borders,
// text, the window region, and which part a change repaints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_window.h"
#include "toolkit/dib_surface.h"
#include "toolkit/label.h"
#include "toolkit/progress.h"
#include "toolkit/skin_image.h"
#include "utils/gdi_resource.h"

using namespace SkinUI;

namespace {

// Returns the pixel at x,y turned back from premultiplied to straight ARGB.
uint32_t Straight(const CImage& img, int x, int y) { return Unpremultiply(img.pixels[y * img.width + x]); }

// All four bytes, alpha included, must each be within the tolerance. For example, 0xFF7F7FFF
// against 0xFF8080FF differs by 1 per channel and passes at tolerance 2.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Renders paint.xml and probes chosen points. For the fade 128 probe, blue at alpha 128 over white
// leaves 255*(1-128/255) = 127 in red and green, so the expected value is 0xFF7F7FFF.
TEST(SkinPainting, ColoursAndImageStrings) {
  CTestWindow w(L"paint.xml");
  ASSERT_TRUE(w.Open());
  CImage img;
  w.PaintManager().RenderToImage(img);
  ASSERT_EQ(img.width, 200);
  ASSERT_EQ(img.height, 100);
  const uint32_t kRoot = 0xFF102030, kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
  struct Probe {
    int x, y;
    uint32_t colour;
    int tolerance;
    const char* what;
  } probes[] = {
      {10, 25, kRed, 0, "background colour"},
      {30, 25, kGreen, 0, "missing image: only the colour"},
      {50, 25, kBlue, 0, "unreadable image: only the colour"},
      {65, 25, kWhite, 0, "mask colour made transparent (label default white shows)"},
      {75, 25, 0xFF008000, 0, "other pixel of the masked image"},
      {85, 25, kRed, 0, "six-digit mask never matches an opaque pixel"},
      {100, 0, kRed, 0, "nine-grid corner"},
      {101, 1, kRed, 0, "nine-grid corner"},
      {129, 49, kRed, 0, "nine-grid corner, bottom right"},
      {115, 0, kGreen, 0, "nine-grid edge stretched"},
      {100, 25, kGreen, 0, "nine-grid edge stretched"},
      {115, 25, kBlue, 0, "nine-grid centre"},
      {145, 25, kWhite, 0, "hole: centre not drawn"},
      {145, 1, kGreen, 0, "hole keeps the edges"},
      {170, 25, 0xFF7F7FFF, 2, "fade 128 over white"},
      {187, 7, kBlue, 0, "dest offset inside the control"},
      {182, 2, kWhite, 0, "outside dest"},
      {195, 20, kWhite, 0, "outside dest"},
      {0, 50, kRed, 0, "tiled image"},
      {2, 52, kRed, 0, "tiled image repeats every 2 pixels"},
      {1, 50, 0xFF7F7FFF, 2, "half-transparent pixel over white"},
      {0, 51, kWhite, 0, "fully transparent pixel"},
      {30, 75, 0xFF7F7F7F, 2, "black at half alpha over white"},
      {40, 50, kRoot, 0, "rounded corner leaves the parent's colour"},
      {55, 75, 0xFF1675FE, 0, "rounded fill"},
      {70, 75, kRed, 0, "border"},
      {71, 75, kRed, 0, "border is 2 wide"},
      {72, 75, kGreen, 0, "inside the border"},
      {170, 60, kRoot, 0, "a hidden control takes no room and is not drawn"},
      {165, 75, kBlue, 0, "progress foreground up to the value"},
      {195, 75, kWhite, 0, "progress beyond the value"},
  };
  for (const Probe& p : probes) {
    const uint32_t got = Straight(img, p.x, p.y);
    EXPECT_TRUE(Near(got, p.colour, p.tolerance))
        << p.what << " at " << p.x << "," << p.y << ": " << std::hex << got << " want " << p.colour;
  }
  // The window region (corner ellipse 4,4) cuts the corners away.
  EXPECT_EQ(img.pixels[0] >> 24, 0u);
  // Index 199 is the top-right pixel, and 99 * 200 + 199 is the last pixel of the 200x100 image.
  EXPECT_EQ(img.pixels[199] >> 24, 0u);
  EXPECT_EQ(img.pixels[99 * 200 + 199] >> 24, 0u);
  // A point in the middle stays fully opaque, which shows the region removes only the corners.
  EXPECT_EQ(img.pixels[50 * 200 + 100] >> 24, 255u);
}

TEST(SkinPainting, ChineseTextIsDrawnWithRealGlyphs) {
  CTestWindow w(L"paint.xml");
  ASSERT_TRUE(w.Open());
  auto* label = w.Find<CLabelControl>(L"text");
  ASSERT_NE(label, nullptr);
  // The face the skins ask for has glyphs for the text (boxes otherwise).
  Utils::UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  WORD glyphs[4] = {};
  {
    Utils::SelectedObject font(dc.get(), w.PaintManager().GetFont(0));
    // With GGI_MARK_NONEXISTING_GLYPHS, a character the font lacks gets index 0xFFFF. A return of
    // 4 means all four characters were converted.
    ASSERT_EQ(::GetGlyphIndicesW(dc.get(), L"测试文字", 4, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 4u);
  }
  for (WORD g : glyphs) EXPECT_NE(g, 0xFFFF);
  // Four distinct indices rule out one shared fallback glyph.
  for (int i = 1; i < 4; ++i) EXPECT_NE(glyphs[i], glyphs[0]);

  CImage img;
  w.PaintManager().RenderToImage(img);
  const RECT r = label->GetPos();
  int dark = 0, total = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      ++total;
      // A pixel counts as dark when its green channel is below 128 inside the label's rectangle.
      dark += ((Straight(img, x, y) >> 8) & 0xFF) < 128;
    }
  }
  EXPECT_GT(dark, 40);
  // Ink must exist, but must cover less than a third of the area, so a solid block does not pass.
  EXPECT_LT(dark, total / 3);
}

TEST(SkinPainting, MultiLineTextBreaksBetweenChineseCharactersAndAtLineBreaks) {
  CTestWindow w(L"MessageBox1Wnd.xml");
  ASSERT_TRUE(w.Open());
  CPaintManager& pm = w.PaintManager();
  // The limit is exactly the width of the first seven characters, so they must fill the first line
  // on their own.
  const int width = pm.MeasureText(1, L"安装程序检测到").cx;
  const auto lines = pm.BreakLines(1, L"安装程序检测到Lumavox\r\n正在运行，请退出程序后再安装", width);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], L"安装程序检测到");
  std::wstring joined;
  for (const auto& l : lines) {
    EXPECT_LE(pm.MeasureText(1, l).cx, width) << std::string(l.begin(), l.end());
    EXPECT_NE(l.substr(0, 1), L"，");  // closing punctuation never starts a line
    joined += l;
  }
  // The joined lines equal the input with "\r\n" removed, so the line break is used up and no
  // other text is lost.
  EXPECT_EQ(joined, L"安装程序检测到Lumavox正在运行，请退出程序后再安装");
  // A width too small for one character still makes progress.
  EXPECT_EQ(pm.BreakLines(1, L"安装", 1).size(), 2u);
  // Empty text still gives one, empty, line.
  EXPECT_EQ(pm.BreakLines(1, L"", 100).size(), 1u);
}

// Expected first pixels are premultiplied. An opaque red mask turns the red pixel fully
// transparent (0). The six-digit mask 0x00FF0000 has alpha 0, never equals an opaque pixel, and
// leaves red as it is.
TEST(SkinPainting, ImagesDecodePremultipliedWithTheMaskRule) {
  struct Case {
    const wchar_t* file;
    bool hasMask;
    uint32_t mask;
    uint32_t first;  // premultiplied
  } cases[] = {
      {L"res\\test\\quad.png", false, 0, 0xFFFF0000},
      {L"res\\test\\mask.png", true, 0xFFFF0000, 0},
      {L"res\\test\\mask.png", true, 0x00FF0000, 0xFFFF0000},
      {L"res\\test\\half.png", false, 0, 0x80000000},
  };
  for (const Case& c : cases) {
    auto img = LoadImageFile(c.file, c.hasMask, c.mask);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels[0], c.first);
  }
  auto quad = LoadImageFile(L"res\\test\\quad.png", false, 0);
  // Blue at alpha 128, premultiplied: 255*128/255 = 128 per channel, giving 0x80000080.
  EXPECT_EQ(quad->pixels[1], 0x80000080u);  // blue at alpha 128
  EXPECT_EQ(quad->pixels[2], 0u);           // green at alpha 0
  // A broken file, a missing file, a null buffer and a bare PNG signature all return an empty
  // result.
  EXPECT_FALSE(LoadImageFile(L"res\\test\\broken.png", false, 0));
  EXPECT_FALSE(LoadImageFile(L"res\\test\\nothere.png", false, 0));
  EXPECT_FALSE(DecodeImage(nullptr, 0, false, 0));
  const uint8_t junk[] = {0x89, 'P', 'N', 'G'};
  EXPECT_FALSE(DecodeImage(junk, sizeof junk, false, 0));
}

TEST(SkinPainting, ImagesComeFromTheArchiveThenFromFilePaths) {
  // Not in the archive: read from the path, relative to the current folder.
  wchar_t old[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, old);
  const std::wstring dir = BuildDir() + L"tests\\toolkit\\";
  // The file is written in the tests folder and loaded by its relative name, which resolves
  // against the current folder.
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.c_str()));
  const std::wstring file = L"disk_image_test.bmp";
  {
    // A 1x1 24-bit bitmap, blue.
    const uint8_t bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40,   0, 0, 0, 1, 0,
                           0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,    0, 0, 0, 0, 0,
                           0,   0,   0,  0, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, 0xFF, 0, 0, 0};
    const Utils::UniqueFileHandle h(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    ::WriteFile(h.get(), bmp, sizeof bmp, &n, nullptr);
  }
  // The file is deleted and the folder restored before any assertion, so a failure cannot leave
  // the process in the tests folder.
  auto img = LoadImageFile(file, false, 0);
  ::DeleteFileW(file.c_str());
  ::SetCurrentDirectoryW(old);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels[0], 0xFF0000FFu);
}

TEST(SkinPainting, ImagesAreCachedPerWindowIncludingMisses) {
  CImageCache cache;
  auto a = cache.Get(L"res\\test\\nine.png", false, 0);
  // Case and slash direction do not matter to the cache key, so both spellings return the same
  // object.
  auto b = cache.Get(L"RES/TEST/NINE.PNG", false, 0);
  EXPECT_EQ(a.get(), b.get());
  // The mask is part of the key, so the masked load is a separate entry.
  auto masked = cache.Get(L"res\\test\\nine.png", true, 0xFFFF0000);
  EXPECT_NE(a.get(), masked.get());
  EXPECT_FALSE(cache.Get(L"res\\test\\nothere.png", false, 0));
  // A failed load is cached too: three entries, and asking again adds none.
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(cache.Get(L"res\\test\\nothere.png", false, 0));
  EXPECT_EQ(cache.Size(), 3u);
}

TEST(SkinPainting, AForgottenImageStaysWithItsHoldersAndIsDecodedAgain) {
  CImageCache cache;
  auto held = cache.Get(L"res\\test\\nine.png", false, 0);
  auto masked = cache.Get(L"res\\test\\nine.png", true, 0xFFFF0000);
  auto other = cache.Get(L"res\\test\\quad.png", false, 0);
  ASSERT_TRUE(held && masked && other);
  const std::vector<uint32_t> pixels = held->pixels;
  // Forget drops both entries of nine.png despite the different spelling, leaving only quad.png.
  cache.Forget(L"RES/test/Nine.png");  // every mask of the file, whatever the spelling
  EXPECT_EQ(cache.Size(), 1u);
  // The shared pointer still held keeps the forgotten pixels alive and unchanged.
  EXPECT_EQ(held->pixels, pixels);
  auto again = cache.Get(L"res\\test\\nine.png", false, 0);
  ASSERT_TRUE(again);
  // The next Get decodes a new object with the same pixels.
  EXPECT_NE(again.get(), held.get());
  EXPECT_EQ(again->pixels, pixels);
  EXPECT_EQ(cache.Get(L"res\\test\\quad.png", false, 0).get(), other.get());
  cache.Forget(L"res\\test\\nothere.png");
  // Forgetting a name that was never cached changes nothing; the two entries left are quad.png and
  // nine.png again.
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(SkinPainting, AChangeRepaintsOnlyItsControl) {
  CTestWindow w(L"paint.xml");
  ASSERT_TRUE(w.Open());
  HWND h = w.GetHWND();
  ::UpdateWindow(h);
  const auto& stats = w.PaintManager().GetStats();
  ASSERT_GE(stats.paints, 1);
  auto* bar = w.Find<CProgressControl>(L"bar");
  const int before = stats.paints;
  // A new value repaints once, and lastPaint must equal exactly the bar's rectangle rather than
  // the window.
  bar->SetValue(80);
  ::UpdateWindow(h);
  EXPECT_EQ(stats.paints, before + 1);
  const RECT barRect = bar->GetPos();
  EXPECT_TRUE(EqualRect(&stats.lastPaint, &barRect));
  bar->SetValue(80);  // no change, no paint
  ::UpdateWindow(h);
  EXPECT_EQ(stats.paints, before + 1);
  EXPECT_EQ(bar->GetValue(), 80);
  bar->SetValue(250);
  // Values are clamped into 0..100: 250 gives 100 and -3 gives 0.
  EXPECT_EQ(bar->GetValue(), 100);
  bar->SetValue(-3);
  EXPECT_EQ(bar->GetValue(), 0);
}

// GDI's drawing through the DC and the toolkit's through the surface meet in
// the same pixels; a size that cannot be made leaves nothing behind.
TEST(DibSurface, GdiAndTheSurfaceShareThePixels) {
  CDibSurface dib;
  ASSERT_TRUE(dib.Create(8, 4));
  EXPECT_EQ(dib.Width(), 8);
  EXPECT_EQ(dib.Height(), 4);
  BITMAP bm{};
  // The DC's current bitmap is the DIB section, and it reports the size asked for.
  ASSERT_NE(::GetObjectW(::GetCurrentObject(dib.GetDC(), OBJ_BITMAP), sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 8);
  EXPECT_EQ(bm.bmHeight, 4);
  Utils::UniqueBrush red(::CreateSolidBrush(RGB(255, 0, 0)));
  const RECT first{0, 0, 1, 1};
  ::FillRect(dib.GetDC(), &first, red.get());
  ::GdiFlush();
  EXPECT_EQ(dib.Surface().At(0, 0) & 0xFFFFFF, 0xFF0000u);  // top-down rows, B G R A in memory
  EXPECT_EQ(dib.Surface().At(1, 0) & 0xFFFFFF, 0u);

  const HDC before = dib.GetDC();
  // A zero width fails, and it also releases the previous section and its DC.
  EXPECT_FALSE(dib.Create(0, 4));
  EXPECT_FALSE(dib.IsValid());
  EXPECT_EQ(dib.GetDC(), nullptr);
  // GetObjectType returns 0 for a handle that no longer exists.
  EXPECT_EQ(::GetObjectType(before), 0u);  // the old DC went with the old section
  EXPECT_TRUE(dib.Create(2, 2));
  EXPECT_EQ(dib.Surface().bits[3], 0u);  // a new section starts black
}
