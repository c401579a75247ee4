#pragma once
// A 32-bit top-down DIB section selected into a memory DC of its own: GDI
// draws into it through the DC, the toolkit's software drawing through the
// surface over the same pixels.

#include <windows.h>

#include "toolkit/canvas.h"
#include "utils/gdi_resource.h"

namespace SkinUI {

class CDibSurface {
 public:
  // Replaces what it held by a new section of width x height pixels;
  // false, and empty, when that cannot be made.
  bool Create(int width, int height);
  void Reset();

  bool IsValid() const { return surface_.bits != nullptr; }
  HDC GetDC() const { return dc_.get(); }
  CSurface& Surface() { return surface_; }
  const CSurface& Surface() const { return surface_; }
  int Width() const { return surface_.width; }
  int Height() const { return surface_.height; }

 private:
  // Declared so that they go in the reverse order: the bitmap is put out
  // of the DC, then the DC and last the bitmap are deleted.
  Utils::UniqueBitmap bitmap_;
  Utils::UniqueMemoryDC dc_;
  Utils::SelectedObject selection_;
  CSurface surface_;
};

}  // namespace SkinUI
