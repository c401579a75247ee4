/*
 * Holds skin fonts by id, each made as a GDI font at the current DPI with its metrics read through
 * a private memory DC, and made again when the DPI changes. A lookup falls back from the requested
 * id to the skin's default font, then to a built-in font created the first time it is needed. Text
 * is drawn as white GDI text into a reusable DIB scratch, each pixel's brightest channel becomes
 * coverage, and the requested colour is blended through that mask onto the target surface.
 * Multi-line text is broken into lines by BreakLines before drawing.
 */
#include "toolkit/font_table.h"

#include <algorithm>
#include <cwchar>
#include <utility>

namespace SkinUI {
namespace {

// Characters that must not start a line.
bool IsClosingPunctuation(wchar_t c) {
  static const wchar_t kClosing[] = L"，。、；：？！）》」』】〕〉”’,.;:?!)]}%";
  // The c != 0 test is needed because wcschr finds the string's own terminator when asked for 0.
  return c != 0 && std::wcschr(kClosing, c) != nullptr;
}

Utils::UniqueFont CreateSkinFont(const std::wstring& face, int size, bool bold, bool underline, bool italic) {
  LOGFONTW lf{};
  // A negative height asks GDI for the character height, not the cell height, in pixels.
  lf.lfHeight = -size;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfUnderline = underline ? TRUE : FALSE;
  lf.lfItalic = italic ? TRUE : FALSE;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  // Grey-scale smoothing: the text is drawn as a coverage mask, which
  // sub-pixel smoothing would tint.
  lf.lfQuality = ANTIALIASED_QUALITY;
  // A face name too long for the LOGFONTW array is cut to fit.
  wcsncpy_s(lf.lfFaceName, face.c_str(), _TRUNCATE);
  return Utils::UniqueFont(::CreateFontIndirectW(&lf));
}

}  // namespace

CFontTable::CFontTable() : measureDC_(::CreateCompatibleDC(nullptr)) {}

void CFontTable::AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic,
                         bool isDefault) {
  FontInfo info;
  // An empty face or a size of 0 or less is replaced by the built-in face and 12.
  info.face = face.empty() ? std::wstring(L"微软雅黑") : face;
  info.size = size > 0 ? size : 12;
  info.bold = bold;
  info.underline = underline;
  info.italic = italic;
  // A font that cannot be created is not stored, and any earlier entry for the id stays.
  if (!Realize(info)) return;
  // A repeated id replaces the earlier font.
  fonts_.insert_or_assign(id, std::move(info));
  if (isDefault) {
    defaultFontId_ = id;
    hasSkinDefaultFont_ = true;
  }
}

bool CFontTable::Realize(FontInfo& info) const {
  // The skin size is scaled by dpi/96 with MulDiv rounding, so size 12 becomes 18 at 144 DPI.
  Utils::UniqueFont handle =
      CreateSkinFont(info.face, ::MulDiv(info.size, dpi_, 96), info.bold, info.underline, info.italic);
  if (!handle) return false;
  info.handle = std::move(handle);
  // The font stays selected only while its metrics are read; the selection is undone when font
  // leaves scope.
  Utils::SelectedObject font(measureDC_.get(), info.handle.get());
  ::GetTextMetricsW(measureDC_.get(), &info.metrics);
  return true;
}

void CFontTable::SetDpi(int dpi) {
  // Zero, negative or unchanged DPI values do nothing.
  if (dpi <= 0 || dpi == dpi_) return;
  dpi_ = dpi;
  // The handle is replaced only on success, so a font that fails to be made again keeps its handle
  // and metrics from the old DPI.
  for (auto& entry : fonts_) Realize(entry.second);
  // The built-in fallback is made again only if it was ever created.
  if (defaultFont_.handle) Realize(defaultFont_);
}

const FontInfo& CFontTable::GetFontInfo(int id) const {
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return it->second;
  if (hasSkinDefaultFont_) {
    it = fonts_.find(defaultFontId_);
    if (it != fonts_.end()) return it->second;
  }
  // The built-in font is created on the first lookup that finds neither the id nor a skin default,
  // and reused after that.
  if (!defaultFont_.handle) {
    FontInfo& f = defaultFont_;
    f.face = L"微软雅黑";
    f.size = 12;
    Realize(f);
  }
  return defaultFont_;
}

SIZE CFontTable::MeasureText(int fontId, const std::wstring& text) const {
  const FontInfo& font = GetFontInfo(fontId);
  // Empty text measures 0 wide but one line high, so an empty label keeps a line's height.
  SIZE size{0, font.metrics.tmHeight};
  if (text.empty()) return size;
  Utils::SelectedObject selected(measureDC_.get(), font.handle.get());
  ::GetTextExtentPoint32W(measureDC_.get(), text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

std::vector<std::wstring> CFontTable::BreakLines(int fontId, const std::wstring& text, int width) const {
  std::vector<std::wstring> lines;
  const FontInfo& font = GetFontInfo(fontId);
  Utils::SelectedObject selected(measureDC_.get(), font.handle.get());
  size_t start = 0;
  // The <= lets a text that ends in a newline yield a last empty line: "a\n" gives "a" and "", and
  // empty text gives one empty line.
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring para = text.substr(start, end - start);
    // A CRLF line end loses its carriage return.
    if (!para.empty() && para.back() == L'\r') para.pop_back();
    if (para.empty()) lines.emplace_back();
    while (!para.empty()) {
      int fit = 0;
      SIZE extent{};
      ::GetTextExtentExPointW(measureDC_.get(), para.c_str(), static_cast<int>(para.size()), std::max(width, 0), &fit,
                              nullptr, &extent);
      // fit is how many characters fit in the width, a negative width being measured as 0.
      size_t cut = static_cast<size_t>(std::max(fit, 0));
      size_t next = cut;
      if (cut < para.size()) {
        // Prefer a break at a blank; otherwise break between characters
        // (as Chinese text does), but never before closing punctuation and
        // never inside a surrogate pair.
        const size_t blank = para.find_last_of(L' ', cut);
        // A blank at index 0 is not used, since it would give an empty line. Without a usable
        // blank, cut backs off closing punctuation (keeping at least one character), so "你好。" with
        // two characters fitting becomes "你" and "好。".
        if (blank != std::wstring::npos && blank > 0) {
          cut = blank;
          next = blank + 1;
        } else {
          while (cut > 1 && IsClosingPunctuation(para[cut])) --cut;
          // A cut that lands on the low half of a surrogate pair moves back before its high half.
          if (cut > 0 && cut < para.size() && IS_LOW_SURROGATE(para[cut])) --cut;
          // When nothing fits, one character (or a whole surrogate pair) is still taken, so the
          // loop always makes progress.
          if (cut == 0) cut = (para.size() > 1 && IS_HIGH_SURROGATE(para[0])) ? 2 : 1;
          next = cut;
        }
      }
      lines.push_back(para.substr(0, cut));
      para.erase(0, next);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

bool CFontTable::EnsureTextScratch(int width, int height) {
  // The scratch is reused whenever it is already large enough.
  if (text_.IsValid() && width <= text_.Width() && height <= text_.Height()) return true;
  // It only grows: text of every size is drawn into its top-left corner.
  return text_.Create(std::max(width, text_.Width()), std::max(height, text_.Height()));
}

void CFontTable::DrawString(CSurface& surface, const RECT& clip, const std::wstring& text, const RECT& rc, int fontId,
                            HAlign halign, VAlign valign, bool multiline, bool endEllipsis, uint32_t argb) {
  if (text.empty() || (argb >> 24) == 0) return;
  // area is also clipped to the target surface, so w and h never reach past it.
  const RECT area = Intersect(Intersect(clip, rc), RECT{0, 0, surface.width, surface.height});
  if (IsEmpty(area)) return;
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (!EnsureTextScratch(w, h)) return;
  const CSurface& scratch = text_.Surface();
  // Only the w x h corner is cleared, row by row at the scratch's own width.
  for (int y = 0; y < h; ++y) std::fill_n(scratch.bits + static_cast<size_t>(y) * scratch.width, w, 0u);

  const FontInfo& font = GetFontInfo(fontId);
  HDC textDC = text_.GetDC();
  Utils::SelectedObject selectedFont(textDC, font.handle.get());
  ::SetTextColor(textDC, RGB(255, 255, 255));
  ::SetBkMode(textDC, TRANSPARENT);
  // The viewport origin moves so that area's top-left corner lands on the scratch's (0, 0).
  POINT oldOrg{};
  ::SetViewportOrgEx(textDC, -area.left, -area.top, &oldOrg);
  const UINT hflag = halign == HAlign::Center ? DT_CENTER : (halign == HAlign::Right ? DT_RIGHT : DT_LEFT);
  if (!multiline) {
    const UINT vflag = valign == VAlign::Top ? DT_TOP : (valign == VAlign::Bottom ? DT_BOTTOM : DT_VCENTER);
    // Alignment uses the whole rc, not area, so clipped text stays where it would be unclipped;
    // only the w x h corner is read back.
    RECT r = rc;
    ::DrawTextW(textDC, text.c_str(), static_cast<int>(text.size()), &r,
                DT_SINGLELINE | DT_NOPREFIX | hflag | vflag | (endEllipsis ? DT_END_ELLIPSIS : 0));
  } else {
    const std::vector<std::wstring> lines = BreakLines(fontId, text, rc.right - rc.left);
    const int lineHeight = font.metrics.tmHeight;
    const int total = lineHeight * static_cast<int>(lines.size());
    int y = rc.top;
    // With rc 40 high and two lines of 16, total is 32 and the first line starts 4 below rc.top;
    // taller text starts above rc.top.
    if (valign == VAlign::Center) y = rc.top + (rc.bottom - rc.top - total) / 2;
    if (valign == VAlign::Bottom) y = rc.bottom - total;
    for (const std::wstring& line : lines) {
      RECT r{rc.left, y, rc.right, y + lineHeight};
      if (!line.empty()) {
        ::DrawTextW(textDC, line.c_str(), static_cast<int>(line.size()), &r,
                    DT_SINGLELINE | DT_NOPREFIX | hflag | DT_TOP);
      }
      y += lineHeight;
    }
  }
  ::SetViewportOrgEx(textDC, oldOrg.x, oldOrg.y, nullptr);
  // The font is deselected and GDI flushed before the bits are read, so all drawing has reached
  // the pixels.
  selectedFont.reset();
  ::GdiFlush();

  coverage_.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = scratch.bits + static_cast<size_t>(y) * scratch.width;
    uint8_t* dst = coverage_.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = src[x];
      // White text on black makes each channel a coverage value; the brightest one is taken as the
      // pixel's coverage.
      dst[x] = static_cast<uint8_t>(std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}));
    }
  }
  // The mask is w wide and covers area, where the colour is blended by coverage.
  Canvas::BlendMask(surface, coverage_.data(), w, area, argb);
}

}  // namespace SkinUI
