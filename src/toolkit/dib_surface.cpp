/*
 * Create builds the memory DC, the DIB section and its selection into local owners and moves them
 * into the members only once every step has succeeded, so after the opening Reset a failure leaves
 * the object empty. The surface then points at the section's pixel bits, which GDI drawing through
 * the DC and direct pixel writes share.
 */
#include "toolkit/dib_surface.h"

#include <utility>

namespace SkinUI {

bool CDibSurface::Create(int width, int height) {
  Reset();
  if (width <= 0 || height <= 0) return false;
  Utils::UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  if (!dc) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  // A negative height makes the section top-down, so row 0 of the bits is the top row of the
  // image.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Utils::UniqueBitmap bitmap(::CreateDIBSection(dc.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return false;
  Utils::SelectedObject selection(dc.get(), bitmap.get());
  if (!selection) return false;
  bitmap_ = std::move(bitmap);
  dc_ = std::move(dc);
  selection_ = std::move(selection);
  surface_ = CSurface{static_cast<uint32_t*>(bits), width, height};
  return true;
}

void CDibSurface::Reset() {
  // The selection is undone first, then the DC and the bitmap are deleted, so the bitmap is never
  // deleted while still selected into the DC.
  selection_.reset();
  dc_.reset();
  bitmap_.reset();
  surface_ = CSurface{};
}

}  // namespace SkinUI
