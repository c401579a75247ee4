#pragma once
// The fonts of one skin by the "id" of their Font element, text measuring
// and line breaking in them, and text drawn into a surface through GDI.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolkit/canvas.h"
#include "toolkit/dib_surface.h"
#include "toolkit/skin_values.h"
#include "utils/gdi_resource.h"

namespace SkinUI {

struct FontInfo {
  std::wstring face;
  int size = 12;  // character height in skin pixels (96 DPI)
  bool bold = false;
  bool underline = false;
  bool italic = false;
  Utils::UniqueFont handle;
  TEXTMETRICW metrics{};
};

class CFontTable {
 public:
  CFontTable();

  void AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic, bool isDefault);
  // Fonts are made at their size scaled to this DPI (so text is drawn at
  // the scale, never stretched); a change makes every font again.
  void SetDpi(int dpi);
  // Unknown ids give the default font.
  const FontInfo& GetFontInfo(int id) const;
  // Extent of one line of text in a font.
  SIZE MeasureText(int fontId, const std::wstring& text) const;
  // Breaks text into lines no wider than width ("\n" always breaks).
  std::vector<std::wstring> BreakLines(int fontId, const std::wstring& text, int width) const;
  // Grey-scale anti-aliased, as one line or broken to the rectangle's width.
  void DrawString(CSurface& surface, const RECT& clip, const std::wstring& text, const RECT& rc, int fontId,
                  HAlign halign, VAlign valign, bool multiline, bool endEllipsis, uint32_t argb);

 private:
  bool EnsureTextScratch(int width, int height);
  // Makes the font's handle at the table's DPI and reads its metrics.
  bool Realize(FontInfo& info) const;

  int dpi_ = 96;
  std::map<int, FontInfo> fonts_;
  mutable FontInfo defaultFont_;  // made on first use when the skin has none
  int defaultFontId_ = 0;
  bool hasSkinDefaultFont_ = false;
  Utils::UniqueMemoryDC measureDC_;
  // GDI draws text white on black here; the result is the coverage mask.
  CDibSurface text_;
  std::vector<uint8_t> coverage_;
};

}  // namespace SkinUI
