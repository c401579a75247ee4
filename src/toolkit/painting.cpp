// Layout passes, the back buffer and painting the tree into it.
#include "toolkit/paint_manager.h"

#include <algorithm>

#include "toolkit/layouts.h"
#include "utils/gdi_resource.h"

namespace SkinUI {

// Skipped while LayoutNow is moving controls: the many small rectangles SetPos would invalidate
// are covered by the single whole-window invalidation that LayoutNow issues afterwards.
void CPaintManager::Invalidate(const RECT& rc) {
  if (window_ != nullptr && !inLayout_) ::InvalidateRect(window_, &rc, FALSE);
}

// Only marks the layout as stale; the layout itself runs in the next Paint or RenderToImage,
// through LayoutNow.
void CPaintManager::NeedUpdate() {
  layoutPending_ = true;
  if (window_ != nullptr) ::InvalidateRect(window_, nullptr, FALSE);
}

// Pre-order, depth-first: fn sees a container before any of its items. It takes a plain function
// pointer, so only lambdas without captures fit.
void CPaintManager::ForEachControl(CControl* control, void (*fn)(CControl*)) {
  if (control == nullptr) return;
  fn(control);
  if (CContainer* c = control->AsContainer()) {
    for (int i = 0; i < c->GetCount(); ++i) ForEachControl(c->GetItemAt(i), fn);
  }
}

void CPaintManager::LayoutNow() {
  if (!layoutPending_ || !root_ || window_ == nullptr) return;
  // Cleared before SetPos, so a NeedUpdate raised during the pass sets the flag again and is not
  // lost.
  layoutPending_ = false;
  RECT client;
  ::GetClientRect(window_, &client);
  inLayout_ = true;
  // The root always covers the whole client area.
  root_->SetPos(client);
  inLayout_ = false;
  // Runs once every position is final, so each native child window is moved to its control's
  // settled rectangle.
  ForEachControl(root_.get(), [](CControl* c) { c->SyncNativeWindow(); });
  ::InvalidateRect(window_, nullptr, FALSE);
  NotifyShownChanges();
}

bool CPaintManager::EnsureBackBuffer(int width, int height) {
  // A zero-sized client area, such as that of a minimized window, makes both Paint and
  // RenderToImage draw nothing.
  if (width <= 0 || height <= 0) return false;
  // The buffer is recreated only when the size changes, so repeated paints of an unchanged window
  // reuse it.
  if (back_.IsValid() && back_.Width() == width && back_.Height() == height) return true;
  return back_.Create(width, height);
}

void CPaintManager::RenderArea(const RECT& area) {
  // What no control covers shows white, like a dialog's face.
  Canvas::FillRect(back_.Surface(), area, area, 0xFFFFFFFF);
  if (!root_) return;
  CPaintContext ctx{back_.Surface(), *this};
  root_->DoPaint(ctx, area);
  // Not on a window disabled under a prompt: the prompt shows the one ring.
  if (focus_ != nullptr && settings_.FocusCuesShown() && focus_->IsTabStop() && focus_->IsVisibleInTree() &&
      !IsEmpty(focus_->GetPos()) && ::IsWindowEnabled(window_)) {
    // A ring outside the control, rounded as the control is.
    SIZE round = focus_->GetBorderRound();
    // The ring lies 3 pixels outside the control on each side, so its radius grows with it: a 4x4
    // rounding becomes 10x10. A rounding of 0 in either axis stays as it is and gives square
    // corners.
    if (round.cx > 0 && round.cy > 0) round = SIZE{round.cx + 6, round.cy + 6};
    Canvas::DrawBorder(back_.Surface(), FocusRingRect(focus_), area, FocusColor(), Scale(2), Scale(round));
  }
}

void CPaintManager::Paint() {
  // Layout comes first, so a pending NeedUpdate is applied before the tree is painted.
  LayoutNow();
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window_, &ps);
  RECT client;
  ::GetClientRect(window_, &client);
  // rcPaint can reach past the client area; only the part inside it is rendered and copied.
  const RECT area = Intersect(ps.rcPaint, client);
  // GetClientRect always gives left and top 0, so right and bottom are the buffer's width and
  // height. EndPaint runs even when nothing was drawn.
  if (!IsEmpty(area) && EnsureBackBuffer(client.right, client.bottom)) {
    RenderArea(area);
    ::GdiFlush();
    ::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, back_.GetDC(), area.left,
             area.top, SRCCOPY);
    ++stats_.paints;
    stats_.lastPaint = area;
    // Zero means not yet recorded, so only the first successful paint stores its
    // performance-counter ticks.
    if (stats_.firstPaintDone == 0) {
      LARGE_INTEGER now;
      ::QueryPerformanceCounter(&now);
      stats_.firstPaintDone = now.QuadPart;
    }
  }
  ::EndPaint(window_, &ps);
}

void CPaintManager::RenderToImage(CImage& image) {
  // Reset first, so any early return leaves an empty image.
  image = CImage{};
  if (window_ == nullptr) return;
  LayoutNow();
  RECT client;
  ::GetClientRect(window_, &client);
  if (!EnsureBackBuffer(client.right, client.bottom)) return;
  RenderArea(client);
  const CSurface& back = back_.Surface();
  image.width = back.width;
  image.height = back.height;
  // The size_t cast keeps width times height from overflowing int on large windows.
  image.pixels.assign(back.bits, back.bits + static_cast<size_t>(back.width) * back.height);
  // Pixels the window region cuts away are not part of the window.
  const SIZE corner = Scale(roundCorner_);
  if (corner.cx > 0 && corner.cy > 0) {
    // GDI regions leave out their right and bottom edges; the +1 lets the region cover the last
    // pixel column and row.
    Utils::UniqueRegion region(::CreateRoundRectRgn(0, 0, image.width + 1, image.height + 1, corner.cx, corner.cy));
    if (region) {
      // Only the four corner boxes can fall outside the rounding. With a 100x50 image and an 8x8
      // corner, only rows 0-7 and 42-49 are tested, and in them only columns 0-7 and 92-99.
      const int cw = std::min<int>(corner.cx, image.width), ch = std::min<int>(corner.cy, image.height);
      for (int y = 0; y < image.height; ++y) {
        if (y >= ch && y < image.height - ch) continue;
        for (int x = 0; x < image.width; ++x) {
          if (x >= cw && x < image.width - cw) continue;
          // Cut-away pixels become 0, which is transparent black.
          if (!::PtInRegion(region.get(), x, y)) image.pixels[static_cast<size_t>(y) * image.width + x] = 0;
        }
      }
    }
  }
}

}  // namespace SkinUI
