// The product's skins as the skin viewer draws them from the embedded
// archive: every page and prompt to PNG (kept under build/artefacts/skins),
// checked for its size and for colours at chosen points.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/skin_image.h"
#include "utils/handle.h"

using SkinUI::CImage;

namespace {

// Builds a drive path from an environment variable: "Z:" plus the value with '/' turned into '\',
// then a trailing '\'. For example, "/b/build" becomes "Z:\b\build\", and an unset variable gives
// "Z:\". Characters are widened one by one.
std::wstring WindowsPath(const char* var) {
  const char* v = std::getenv(var);
  std::wstring out = L"Z:";
  for (const char* p = v != nullptr ? v : ""; *p != 0; ++p) out += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
  return out + L"\\";
}

std::wstring ArtefactDir() { return WindowsPath("LUMAVOX_BUILD_DIR") + L"artefacts\\skins\\"; }

// Runs the viewer; the PNG it wrote, decoded (straight ARGB pixels).
bool Render(const std::wstring& args, const std::wstring& png, CImage& img, DWORD* exitCode = nullptr) {
  ::CreateDirectoryW((WindowsPath("LUMAVOX_BUILD_DIR") + L"artefacts").c_str(), nullptr);
  ::CreateDirectoryW(ArtefactDir().c_str(), nullptr);
  // The old PNG is removed first, so a file left from an earlier run can never pass for this
  // render.
  const std::wstring path = ArtefactDir() + png;
  ::DeleteFileW(path.c_str());
  // Hot states follow the real pointer, which a GUI test or an earlier
  // --hover run may have left where the viewer's window will stand.
  ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 1, ::GetSystemMetrics(SM_CYSCREEN) - 1);
  // The viewer path is quoted, followed by the case's arguments and then --png with the quoted
  // output path. cmd.data() passes a writable buffer, which CreateProcessW requires.
  std::wstring cmd = L"\"" + WindowsPath("LUMAVOX_BUILD_DIR") + L"tools\\skin_viewer\\skin_viewer.exe\" " + args +
                     L" --png \"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  // Wrapping both handles closes them on every return path below.
  const Utils::UniqueHandle thread(pi.hThread);
  const Utils::UniqueHandle process(pi.hProcess);
  // The viewer gets 30 seconds; past that it is forced to end with code 99 so the test cannot
  // hang.
  if (::WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  if (exitCode != nullptr) *exitCode = code;
  // A missing PNG returns false even if the viewer exited cleanly.
  const Utils::UniqueFileHandle f(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return false;
  std::vector<uint8_t> bytes(::GetFileSize(f.get(), nullptr));
  DWORD n = 0;
  ::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  auto decoded = SkinUI::DecodeImage(bytes.data(), bytes.size(), false, 0);
  if (!decoded) return false;
  img = *decoded;
  // Decoded pixels are premultiplied, so they are turned back to straight ARGB to compare with the
  // colours the skins name.
  for (uint32_t& p : img.pixels) p = SkinUI::Unpremultiply(p);
  // img is already filled before the exit code is checked, and exitCode reports the code even when
  // this returns false.
  return code == 0;
}

// The index is computed in size_t, row by row: y * width + x.
uint32_t At(const CImage& img, int x, int y) { return img.pixels[static_cast<size_t>(y) * img.width + x]; }
int R(uint32_t p) { return (p >> 16) & 0xFF; }
int G(uint32_t p) { return (p >> 8) & 0xFF; }
int B(uint32_t p) { return p & 0xFF; }

// Kinds of pixel a point may be asked to be.
struct Expect {
  enum Kind { Exact, Blue, LightGrey, White, Ink } kind;
  uint32_t colour = 0;
};
Expect Exact(uint32_t c) { return {Expect::Exact, c}; }
const Expect kBlue{Expect::Blue};            // the blue family of the art
const Expect kLightGrey{Expect::LightGrey};  // track, panels
const Expect kWhite{Expect::White};

// Exact compares RGB and also requires full alpha, so 0x801675FE fails against kButtonBlue. Blue
// needs a blue channel above 200 and more than 100 above red; 0x1675FE passes with 254 against 22.
// LightGrey needs all channels above 200, red and blue within 40 of each other, and not pure
// white. Ink needs only red and green below 128.
bool Matches(uint32_t p, const Expect& e) {
  switch (e.kind) {
    case Expect::Exact:
      return (p | 0xFF000000u) == (e.colour | 0xFF000000u) && (p >> 24) == 255;
    case Expect::Blue:
      return B(p) > 200 && B(p) - R(p) > 100;
    case Expect::LightGrey:
      return R(p) > 200 && G(p) > 200 && B(p) > 200 && std::abs(R(p) - B(p)) < 40 && (p & 0xFFFFFF) != 0xFFFFFF;
    case Expect::White:
      return R(p) > 250 && G(p) > 250 && B(p) > 250;
    case Expect::Ink:
      return R(p) < 128 && G(p) < 128;
  }
  // Reached only for a kind value outside the enum.
  return false;
}

// Pixels of a rectangle that stand out from its most common colour: the
// strokes of text, whatever its colour and background.
int InkIn(const CImage& img, RECT r) {
  // Counts each RGB value in the rectangle, with alpha dropped.
  std::map<uint32_t, int> counts;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) ++counts[At(img, x, y) & 0xFFFFFF];
  }
  uint32_t ground = 0;
  int most = -1;
  // The map iterates in ascending colour order and the test is strict, so a tie goes to the lower
  // colour value.
  for (const auto& c : counts) {
    if (c.second > most) most = c.second, ground = c.first;
  }
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t p = At(img, x, y);
      // A pixel is ink when its three channel differences from the ground add up to more than 120.
      // On white, 0x1675FE sums 233+138+1=372 and counts; 0xF0F0F0 sums 45 and does not.
      n += std::abs(R(p) - R(ground)) + std::abs(G(p) - G(ground)) + std::abs(B(p) - B(ground)) > 120;
    }
  }
  return n;
}

struct Point {
  int x, y;
  Expect expect;
  const char* what;
  bool at96Only = false;  // falls between glyphs of the 96 DPI text only
};

struct Case {
  const wchar_t* args;
  const wchar_t* png;
  int width, height;
  std::vector<Point> points;
  std::vector<std::pair<RECT, const char*>> textAreas;   // must hold text
  std::vector<std::pair<RECT, const char*>> emptyAreas;  // must hold none
};

}  // namespace

// Each case is rendered at 96, 144 and 192 DPI. Its window size, probe points and text areas are
// scaled the same way, and the probes are checked against the decoded PNG.
TEST(SkinPixels, EveryPageAndPrompt) {
  const uint32_t kButtonBlue = 0xFF1675FE;
  const Case cases[] = {
      {L"--skin MainWnd.xml --page 0",
       L"mainWnd_page0.png",
       600,
       400,
       {{300, 261, Exact(kButtonBlue), "centre of defaultInstallBtn", true},
        {190, 240, Exact(kButtonBlue), "defaultInstallBtn"},
        {210, 110, kBlue, "logo"}},
       {{{225, 112, 475, 178}, "product name"},
        {{183, 235, 417, 288}, "立即安装"},
        {{489, 362, 589, 380}, "自定义安装"},
        {{520, 20, 580, 44}, "title buttons"}},
       {{{10, 20, 74, 40}, "no back button on page 0"}}},
      {L"--skin MainWnd.xml --page 1",
       L"mainWnd_page1.png",
       600,
       400,
       {{485, 200, Exact(kButtonBlue), "chDirBtn"},
        {190, 325, Exact(kButtonBlue), "customeInstallBtn"},
        {465, 200, kWhite, "inside installDirEdit"}},
       {{{10, 20, 74, 40}, "back button"},
        {{129, 190, 469, 230}, "folder in installDirEdit"},
        {{125, 250, 263, 268}, "创建桌面快捷方式"},
        {{53, 190, 123, 230}, "安装路径："}},
       {}},
      {L"--skin MainWnd.xml --page 2 --progress 50",
       L"mainWnd_page2.png",
       600,
       400,
       {{100, 346, kBlue, "progress foreground"},
        {290, 346, kBlue, "progress foreground up to half"},
        {310, 346, kLightGrey, "progress track beyond the value"},
        {500, 346, kLightGrey, "progress track"}},
       {{{120, 298, 480, 322}, "progress text"}},
       {{{520, 20, 580, 44}, "title buttons hidden while installing"}}},
      {L"--skin MainWnd.xml --page 3",
       L"mainWnd_page3.png",
       600,
       400,
       {{190, 255, Exact(kButtonBlue), "openProduceBtn"}, {210, 151, kBlue, "finished mark"}},
       {{{250, 120, 410, 171}, "安装完成"}, {{268, 361, 368, 386}, "product name"}, {{183, 247, 417, 297}, "立即体验"}},
       {}},
      {L"--skin ExitTipWnd.xml",
       L"exitTipWnd.png",
       360,
       180,
       {{300, 35, Exact(0xFFF3F5F9), "title bar"},
        {10, 120, Exact(0xFFFFFFFF), "body"},
        {270, 135, Exact(kButtonBlue), "cancelBtn filled"},
        {168, 145, Exact(0xFF1890FF), "okBtn border"},
        {200, 133, Exact(0xFFFFFFFF), "okBtn inside"},
        {40, 89, kBlue, "question icon"}},
       {{{114, 69, 274, 109}, "question"}, {{20, 0, 172, 40}, "温馨提示"}, {{168, 129, 244, 161}, "是"}},
       {}},
      {L"--skin NetworkTipWnd.xml",
       L"NetworkTipWnd.png",
       360,
       180,
       {{200, 5, Exact(0xFFF5F5F5), "title bar"},
        {275, 135, Exact(kButtonBlue), "okBtn filled"},
        {183, 145, Exact(0xFF1890FF), "cancelBtn border"},
        {200, 129, Exact(0xFF1890FF), "cancelBtn top border, outside its row"}},
       {{{94, 60, 328, 100}, "two-line message"}, {{183, 129, 259, 161}, "稍后再试"}},
       {}},
      {L"--skin InstalledPathTipWnd.xml",
       L"InstalledPathTipWnd.png",
       400,
       180,
       {{395, 5, Exact(0xFFF5F5F5), "title bar spans the window"},
        {290, 135, Exact(kButtonBlue), "okBtn"},
        {170, 145, Exact(0xFF1890FF), "cancelBtn border"}},
       {{{94, 59, 368, 99}, "message"}},
       {}},
      {L"--skin MessageBox1Wnd.xml",
       L"MessageBox1Wnd.png",
       360,
       100,
       {{5, 60, Exact(0xFFFFFFFF), "body"}},
       {{{24, 30, 360, 100}, "product-running text"}, {{33, 0, 178, 30}, "caption"}},
       {}},
      {L"--skin MessageBox2Wnd.xml",
       L"MessageBox2Wnd.png",
       360,
       180,
       {{200, 5, Exact(0xFFF5F5F5), "title bar"}, {20, 170, Exact(0xFFFFFFFF), "body"}},
       {{{1, 95, 359, 115}, "centred text"}},
       {{{1, 40, 359, 90}, "nothing above the centred line"}}},
      {L"--skin MessageBox1Wnd.xml --raw",
       L"MessageBox1Wnd_raw.png",
       360,
       100,
       {},
       {{{24, 30, 360, 100}, "skin text TEXT"}},
       {}},
  };
  // The same pictures at 150 % and 200 % (named "...@150.png" and
  // "...@200.png"): every size, point and area of the table scaled.
  for (const int dpi : {96, 144, 192}) {
    // MulDiv rounds to nearest: 600 at 144 gives 900, and 261 gives 391.5, which rounds to 392.
    auto s = [dpi](long v) { return ::MulDiv(static_cast<int>(v), dpi, 96); };
    auto sr = [&s](const RECT& r) { return RECT{s(r.left), s(r.top), s(r.right), s(r.bottom)}; };
    for (const Case& c : cases) {
      std::wstring png = c.png, args = c.args;
      if (dpi != 96) {
        png.insert(png.size() - 4, dpi == 144 ? L"@150" : L"@200");
        args += L" --dpi " + std::to_wstring(dpi);
      }
      SCOPED_TRACE(std::string(png.begin(), png.end()));
      CImage img;
      ASSERT_TRUE(Render(args, png, img));
      ASSERT_EQ(img.width, s(c.width));
      ASSERT_EQ(img.height, s(c.height));
      for (const Point& p : c.points) {
        // Points marked at96Only fall between glyphs only at 96 DPI, so they are skipped at the
        // larger scales.
        if (p.at96Only && dpi != 96) continue;
        const uint32_t got = At(img, s(p.x), s(p.y));
        EXPECT_TRUE(Matches(got, p.expect)) << p.what << " at " << p.x << "," << p.y << ": " << std::hex << got;
      }
      // A text area needs more than 20 ink pixels; an empty area must have none at all.
      for (const auto& a : c.textAreas) EXPECT_GT(InkIn(img, sr(a.first)), 20) << a.second;
      for (const auto& a : c.emptyAreas) EXPECT_EQ(InkIn(img, sr(a.first)), 0) << a.second;
    }
  }
}

// The prefix's display scale (LogPixels), set for the scope and put back.
class ScopedLogPixels {
 public:
  // Reads the current LogPixels value into old_, with had_ recording whether one existed. It then
  // writes the new value, and ok_ reports whether that write worked.
  explicit ScopedLogPixels(DWORD dpi) {
    DWORD size = sizeof(old_);
    had_ =
        ::RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old_, &size) == ERROR_SUCCESS;
    ok_ = ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi)) == ERROR_SUCCESS;
  }
  // Restores the old value, or deletes the value if none existed, so the registry goes back to how
  // it was before.
  ~ScopedLogPixels() {
    if (had_) {
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &old_, sizeof(old_));
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
    }
  }
  bool Ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  DWORD old_ = 96;
  bool had_ = false;
  bool ok_ = false;
};

// Each pass renders once with --dpi and once with the scale set in the registry and no --dpi. The
// inner block's end restores the registry before the images are compared.
TEST(SkinPixels, SystemScaleDrawsAsTheViewersDpi) {
  // A program started at the system's 150 % or 200 % scale takes it from
  // the system: the same picture as --dpi draws under 100 %.
  for (const DWORD dpi : {144u, 192u}) {
    SCOPED_TRACE(dpi);
    CImage asked, system;
    ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 1 --dpi " + std::to_wstring(dpi), L"scale_asked.png", asked));
    {
      ScopedLogPixels scale(dpi);
      ASSERT_TRUE(scale.Ok());
      ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 1", L"scale_system.png", system));
    }
    // For 144 this is 600*144/96 = 900, which proves the system scale was taken up at all.
    ASSERT_EQ(system.width, ::MulDiv(600, static_cast<int>(dpi), 96));
    // The two images must match in size and in every pixel.
    EXPECT_TRUE(system.width == asked.width && system.height == asked.height && system.pixels == asked.pixels);
  }
  ::DeleteFileW((ArtefactDir() + L"scale_asked.png").c_str());
  ::DeleteFileW((ArtefactDir() + L"scale_system.png").c_str());
}

TEST(SkinPixels, ChineseTextIsDrawnNotBoxes) {
  // "您确定要退出安装吗？": ten different characters, 16 px each from x 114.
  // Boxes for missing glyphs would all look alike.
  CImage img;
  // The question text is split into ten 16x20 cells, rows 79 to 98, starting at x 114. A pixel
  // counts as dark when its red is below 200.
  ASSERT_TRUE(Render(L"--skin ExitTipWnd.xml", L"exitTipWnd.png", img));
  std::set<std::vector<bool>> shapes;
  int inked = 0;
  for (int i = 0; i < 10; ++i) {
    std::vector<bool> cell;
    int ink = 0;
    for (int y = 79; y < 99; ++y) {
      for (int x = 114 + 16 * i; x < 130 + 16 * i; ++x) {
        const bool dark = R(At(img, x, y)) < 200;
        cell.push_back(dark);
        ink += dark;
      }
    }
    // A cell counts as inked with more than three dark pixels.
    inked += ink > 3;
    shapes.insert(cell);
  }
  EXPECT_GE(inked, 9);  // the question mark may sit off its cell
  // Identical boxes would merge into one entry of the set, so at least nine distinct patterns
  // means real, differing glyphs.
  EXPECT_GE(shapes.size(), 9u);
}

TEST(SkinPixels, HoverAndScreenCapture) {
  CImage normal, hot, screen;
  ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 0", L"mainWnd_page0.png", normal));
  ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 0 --hover defaultInstallBtn", L"mainWnd_page0_hot.png", hot));
  EXPECT_EQ(At(normal, 190, 240) & 0xFFFFFF, 0x1675FEu);
  // With --hover, the same point takes the button's hot colour instead of its normal fill.
  EXPECT_EQ(At(hot, 190, 240) & 0xFFFFFF, 0x5A9DFDu);  // hotbkcolor
  // The screen shows the native text field over the skin.
  ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 1 --screen", L"mainWnd_page1_screen.png", screen));
  EXPECT_EQ(screen.width, 600);
  EXPECT_EQ(At(screen, 485, 200) & 0xFFFFFF, 0x1675FEu);
  // The text field's area must show ink from the native control drawn over the skin.
  EXPECT_GT(InkIn(screen, RECT{138, 195, 460, 225}), 20);
}

TEST(SkinPixels, FocusRing) {
  CImage normal, focused, prompt;
  ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 0", L"mainWnd_page0.png", normal));
  ASSERT_TRUE(Render(L"--skin MainWnd.xml --page 0 --focus defaultInstallBtn", L"mainWnd_page0_focus.png", focused));
  // The button starts at x 183: two pixels of the accent one pixel apart
  // from it, around the whole button.
  for (int x : {180, 181}) {
    EXPECT_EQ(At(focused, x, 260) & 0xFFFFFF, 0x1675FEu) << x;
    EXPECT_NE(At(normal, x, 260) & 0xFFFFFF, 0x1675FEu) << x;
  }
  // Pixel 182 is the one-pixel gap between the ring and the button, so it must be the same with or
  // without focus.
  EXPECT_EQ(At(focused, 182, 260), At(normal, 182, 260));
  EXPECT_EQ(At(focused, 300, 232) & 0xFFFFFF, 0x1675FEu) << "top edge";
  EXPECT_EQ(At(focused, 419, 260) & 0xFFFFFF, 0x1675FEu) << "right edge";
  // The outlined button of a prompt, for people to look at.
  ASSERT_TRUE(Render(L"--skin ExitTipWnd.xml --focus okBtn", L"exitTipWnd_focus.png", prompt));
  // Only the size is checked here; the image is kept for viewing.
  EXPECT_EQ(prompt.width, 360);
}

TEST(SkinPixels, ViewerOutcomes) {
  CImage img;
  DWORD code = 0;
  // An unknown argument makes the viewer exit with code 2 and write no PNG.
  EXPECT_FALSE(Render(L"--nonsense", L"none.png", img, &code));
  EXPECT_EQ(code, 2u);
}
