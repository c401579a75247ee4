/*
 * Draws a soft shadow for a window in a separate layered, click-through pop-up owned by that
 * window, and keeps it in step by subclassing the window's procedure. Create enters the object in
 * a table keyed by the window and installs ParentProc, which finds the object on each message and
 * lets OnParentMessage move, hide, show or redraw the shadow before the window's own procedure
 * runs. A redraw goes through Render, then DrawComputed (a distance transform of the window's
 * region) or DrawImage (a nine-grid), then ClearUnderParent, and Update hands the premultiplied
 * pixels to UpdateLayeredWindow. Initialize must register the class before any Create.
 */
#include "toolkit/window_shadow.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "toolkit/dib_surface.h"
#include "utils/gdi_resource.h"
#include "utils/log.h"

namespace SkinUI {

namespace {

// Registered by Initialize with DefWindowProcW as its procedure, so the shadow window has no
// behaviour of its own.
constexpr wchar_t kShadowClass[] = L"SkinShadowWnd";

using UpdateLayeredWindowFn = BOOL(WINAPI*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);
// Looked up once: a fact of the system, not a setting.
UpdateLayeredWindowFn UpdateLayeredWindowFunction() {
  // Looked up at run time rather than linked, so a missing export gives null and IsAvailable
  // returns false instead of the program failing to load; the static initializer runs only once.
  static const UpdateLayeredWindowFn function = [] {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<UpdateLayeredWindowFn>(
                                   reinterpret_cast<void*>(::GetProcAddress(user32, "UpdateLayeredWindow")));
  }();
  return function;
}

// Every frame window with a shadow, for the frame's subclassed procedure.
std::map<HWND, CWindowShadow*>& ShadowTable() {
  // A function-local static, so the table exists before the first Create or ParentProc uses it;
  // Create allows one entry per window, and Detach and WM_NCDESTROY remove it.
  static std::map<HWND, CWindowShadow*> table;
  return table;
}

// The rectangles of a window's region in window coordinates; the whole
// window when it has no region.
std::vector<RECT> RegionRects(HWND window, int width, int height) {
  std::vector<RECT> rects;
  // GetWindowRgn copies into an existing region rather than making one, so an empty region is
  // created to receive it.
  const Utils::UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
  if (region) {
    const int kind = ::GetWindowRgn(window, region.get());
    if (kind == SIMPLEREGION || kind == COMPLEXREGION) {
      // The first call only reports the size needed; if the second call returns a different size,
      // rects stays empty and the whole-window fallback applies.
      const DWORD bytes = ::GetRegionData(region.get(), 0, nullptr);
      std::vector<char> data(bytes);
      if (bytes >= sizeof(RGNDATAHEADER) &&
          ::GetRegionData(region.get(), bytes, reinterpret_cast<RGNDATA*>(data.data())) == bytes) {
        const auto* header = reinterpret_cast<const RGNDATA*>(data.data());
        const auto* first = reinterpret_cast<const RECT*>(header->Buffer);
        rects.assign(first, first + header->rdh.nCount);
      }
    }
  }
  // No region, a failed call or no rectangles all give one rectangle over the window, e.g. {0, 0,
  // 300, 200} for a 300x200 window.
  if (rects.empty()) rects.push_back({0, 0, width, height});
  return rects;
}

// Marks the pixels of rects placed at (x, y) in a width x height grid.
void FillMask(std::vector<uint8_t>& mask, int width, int height, const std::vector<RECT>& rects, int x, int y) {
  for (const RECT& r : rects) {
    // Each rectangle is shifted by (x, y) and clipped to the grid; one wholly outside gives left
    // >= right or top >= bottom and marks nothing. {0, 0, 300, 200} at (10, 10) in a 320x220 grid
    // marks columns 10..309 of rows 10..209.
    const int left = std::max(0, static_cast<int>(r.left) + x), right = std::min(width, static_cast<int>(r.right) + x);
    const int top = std::max(0, static_cast<int>(r.top) + y), bottom = std::min(height, static_cast<int>(r.bottom) + y);
    for (int row = top; row < bottom; ++row) {
      if (left < right) std::fill(mask.begin() + row * width + left, mask.begin() + row * width + right, 1);
    }
  }
}

// Turns a COLORREF (0x00BBGGRR) into alpha, red, green, blue from the top byte down, each colour
// scaled by alpha / 255 as premultiplied alpha needs: red 255 at alpha 128 gives 0x80800000.
uint32_t Premultiplied(uint32_t colorRef, uint8_t alpha) {
  const uint32_t r = colorRef & 0xFF, g = (colorRef >> 8) & 0xFF, b = (colorRef >> 16) & 0xFF;
  return (static_cast<uint32_t>(alpha) << 24) | ((r * alpha / 255) << 16) | ((g * alpha / 255) << 8) |
         (b * alpha / 255);
}

}  // namespace

bool CWindowShadow::Initialize(HINSTANCE instance, Support support) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine is recognised by the wine_get_version export of its ntdll; only Detect gives up there.
  if (support == Support::Detect && ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    return false;
  }
  if (!IsAvailable()) return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kShadowClass;
  // An already registered class counts as success, so a second call also returns true.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool CWindowShadow::IsAvailable() { return UpdateLayeredWindowFunction() != nullptr; }

CWindowShadow::~CWindowShadow() { Detach(); }

void CWindowShadow::Detach() {
  if (parent_ != nullptr) {
    // Erased first, so ParentProc no longer finds this object for the window.
    ShadowTable().erase(parent_);
    // Back to the window's own procedure, unless someone subclassed it after
    // us (then ParentProc passes on to it by itself once the table misses).
    if (::IsWindow(parent_) &&
        ::GetWindowLongPtrW(parent_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&CWindowShadow::ParentProc)) {
      ::SetWindowLongPtrW(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(parentProc_));
    }
  }
  // With every field cleared the object is back in its constructed state, and Create accepts it
  // again.
  if (shadow_ != nullptr && ::IsWindow(shadow_)) ::DestroyWindow(shadow_);
  shadow_ = nullptr;
  parent_ = nullptr;
  state_ = 0;
}

CWindowShadow* CWindowShadow::Find(HWND parent) {
  auto& table = ShadowTable();
  const auto it = table.find(parent);
  return it == table.end() ? nullptr : it->second;
}

bool CWindowShadow::Create(HWND parent) {
  if (!IsAvailable() || parent == nullptr || shadow_ != nullptr || Find(parent) != nullptr) return false;
  // WS_EX_TRANSPARENT lets mouse input pass through the shadow; the parent given to a WS_POPUP
  // becomes its owner, so the shadow stays above the window in z-order and is destroyed with it.
  shadow_ =
      ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT, kShadowClass, nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr,
                        reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (shadow_ == nullptr) {
    DEBUG_LOG_LINE(L"shadow window not created: %lu", ::GetLastError());
    return false;
  }
  parent_ = parent;
  // Entered before the subclassing below so ParentProc finds this object from the first message
  // on.
  ShadowTable()[parent] = this;
  state_ = kEnabled;
  // A window hidden, minimized or maximized now gets its shadow later, from WM_SHOWWINDOW or
  // WM_SIZE.
  if (::IsWindowVisible(parent) && !::IsIconic(parent) && !::IsZoomed(parent)) {
    state_ |= kParentVisible;
    Show(true);
    Update();
  }
  // The previous procedure, returned by SetWindowLongPtrW, is what ParentProc calls after its own
  // handling.
  parentProc_ = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowShadow::ParentProc)));
  return true;
}

LRESULT CALLBACK CWindowShadow::ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWindowShadow* shadow = Find(hwnd);
  if (shadow == nullptr) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  // Taken before any handling so the window's own procedure is still called after the fields are
  // reset below.
  const WNDPROC next = shadow->parentProc_;
  // The last message a window gets: clearing the entry and fields means a later Detach, from the
  // destructor say, neither restores a procedure on a dead handle nor destroys the shadow again.
  if (msg == WM_NCDESTROY) {
    ShadowTable().erase(hwnd);
    shadow->parent_ = nullptr;
    shadow->shadow_ = nullptr;  // gone with its owner
    shadow->state_ = 0;
    return ::CallWindowProcW(next, hwnd, msg, wParam, lParam);
  }
  // The shadow reacts before the window's own procedure runs.
  shadow->OnParentMessage(msg, wParam, lParam);
  return ::CallWindowProcW(next, hwnd, msg, wParam, lParam);
}

void CWindowShadow::OnParentMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if ((state_ & kEnabled) == 0) return;
  switch (msg) {
    case WM_MOVE:
      if (IsVisible()) {
        RECT rc;
        ::GetWindowRect(parent_, &rc);
        const RECT corner = ScaledCorner();
        // The same left and top margins Render uses; with size 10 at 96 DPI and xOffset 3 the
        // shadow starts 7 pixels left of the window.
        const int before = image_ ? static_cast<int>(corner.left) : Px(size_);
        const int above = image_ ? static_cast<int>(corner.top) : Px(size_);
        ::SetWindowPos(shadow_, nullptr, rc.left - before + Px(xOffset_), rc.top - above + Px(yOffset_), 0, 0,
                       SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
      }
      break;
    case WM_SIZE:
      // Minimized and maximized windows show no shadow, which ApplyRegion likewise leaves alone in
      // those states.
      if (wParam == SIZE_MINIMIZED || wParam == SIZE_MAXIMIZED) {
        Show(false);
        state_ &= ~kParentVisible;
      } else if (::IsWindowVisible(parent_)) {
        const int w = LOWORD(lParam), h = HIWORD(lParam);
        // Growing: the window paints its new area first, then the shadow
        // follows, so no shadow is ever seen inside the window.
        if (w > lastWidth_ || h > lastHeight_) {
          state_ |= kNeedsUpdate;
        } else {
          // Shrinking redraws at once, so the larger old shadow does not linger around the smaller
          // window.
          Update();
        }
        state_ |= kParentVisible;
        // Also brings the shadow back after a restore, which arrives here as a plain size change.
        if (!IsVisible()) Show(true);
      }
      break;
    case WM_ACTIVATE:
    case WM_EXITSIZEMOVE:
      RedrawIfVisible();
      break;
    case WM_PAINT:
      if ((state_ & kNeedsUpdate) != 0) {
        Update();
        state_ &= ~kNeedsUpdate;
      }
      break;
    case WM_SHOWWINDOW:
      if (wParam != 0) {
        // kNeedsUpdate lets the next WM_PAINT draw the shadow once the window has painted.
        state_ |= kParentVisible | kNeedsUpdate;
        Show(true);
      } else {
        state_ &= ~kParentVisible;
        Show(false);
      }
      break;
    case WM_DESTROY:
      // The shadow goes before its owner, so WM_NCDESTROY later finds shadow_ already null.
      if (shadow_ != nullptr) ::DestroyWindow(shadow_);
      shadow_ = nullptr;
      state_ &= ~kVisible;
      break;
    default:
      break;
  }
}

void CWindowShadow::Show(bool show) {
  if (shadow_ == nullptr) return;
  ::ShowWindow(shadow_, show ? SW_SHOWNOACTIVATE : SW_HIDE);
  if (show) {
    state_ |= kVisible;
  } else {
    state_ &= ~kVisible;
  }
}

void CWindowShadow::RedrawIfVisible() {
  // Setters call this so a change shows at once; while hidden, the new values wait for the next
  // Update.
  if (IsVisible()) Update();
}

uint8_t CWindowShadow::OpacityAt(double d, int size, unsigned sharpness, unsigned darkness) {
  // Pixels up to size - sharpness from the outline get full darkness, the next sharpness + 1
  // pixels fade linearly to 0. With size 10, sharpness 5, darkness 150: full is 5, d 3 gives 150,
  // d 7 gives 150 * (1 - 2 / 6) = 100, d 11 gives 0.
  const double full = static_cast<double>(size) - sharpness;  // full darkness up to here
  const double reach = std::max(d, 0.0);
  if (reach <= full) return static_cast<uint8_t>(darkness);
  const double fade = 1.0 - (reach - full) / (sharpness + 1.0);
  if (fade <= 0) return 0;
  return static_cast<uint8_t>(std::lround(darkness * fade));
}

void CWindowShadow::DrawComputed(std::vector<uint32_t>& bits, int width, int height, int parentWidth,
                                 int parentHeight) const {
  // Distance of every pixel from the window's shape (placed size pixels in),
  // as a two-pass chamfer transform with 1 and sqrt(2) steps.
  const int size = Px(size_);
  const unsigned sharpness = static_cast<unsigned>(std::max(0, Px(sharpness_)));
  std::vector<uint8_t> inside(static_cast<size_t>(width) * height, 0);
  // The region sits size pixels in from the bitmap's left and top, Render's margin for the
  // computed shadow; with a negative size FillMask clips what falls outside.
  FillMask(inside, width, height, RegionRects(parent_, parentWidth, parentHeight), size, size);
  constexpr float kFar = 1e6f, kDiag = 1.41421356f;
  std::vector<float> dist(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) dist[i] = inside[i] ? 0.0f : kFar;
  auto at = [&](int x, int y) -> float& { return dist[static_cast<size_t>(y) * width + x]; };
  // Forward pass: each pixel keeps the smallest of its value and its left, upper, upper-left and
  // upper-right neighbours plus the step cost.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float& d = at(x, y);
      if (x > 0) d = std::min(d, at(x - 1, y) + 1);
      if (y > 0) {
        d = std::min(d, at(x, y - 1) + 1);
        if (x > 0) d = std::min(d, at(x - 1, y - 1) + kDiag);
        if (x + 1 < width) d = std::min(d, at(x + 1, y - 1) + kDiag);
      }
    }
  }
  // The backward pass does the same from the right and below, so distances spread every way; a
  // pixel 3 right and 3 below a shape corner gets 3 * 1.414, about 4.24.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = width - 1; x >= 0; --x) {
      float& d = at(x, y);
      if (x + 1 < width) d = std::min(d, at(x + 1, y) + 1);
      if (y + 1 < height) {
        d = std::min(d, at(x, y + 1) + 1);
        if (x + 1 < width) d = std::min(d, at(x + 1, y + 1) + kDiag);
        if (x > 0) d = std::min(d, at(x - 1, y + 1) + kDiag);
      }
    }
  }
  // Opacities repeat along the distance; one pixel value per distance step.
  for (size_t i = 0; i < dist.size(); ++i) {
    // kFar survives only where the mask is empty, and those pixels stay transparent.
    const uint8_t alpha = dist[i] >= kFar ? 0 : OpacityAt(dist[i], size, sharpness, darkness_);
    bits[i] = alpha == 0 ? 0 : Premultiplied(color_, alpha);
  }
}

void CWindowShadow::DrawImage(std::vector<uint32_t>& bits, int width, int height) const {
  // Nine grid: corners as they are, edges and centre stretched.
  const CImage& img = *image_;
  const RECT corner = ScaledCorner();
  const int cl = corner.left, ct = corner.top, cr = corner.right, cb = corner.bottom;
  // Maps a target position to an image position on one axis: corner bands copied one to one, the
  // middle scaled. Target 100, corners 10 and 10, image 30: 5 maps to 5, 95 to 25, 50 to 10 + 40 *
  // 10 / 80 = 15.
  auto source = [](int pos, int size, int first, int last, int imageSize) {
    if (pos < first) return pos;
    if (pos >= size - last) return imageSize - (size - pos);
    const int span = size - first - last, imageSpan = imageSize - first - last;
    // When the corners fill the image the middle has no width and repeats the pixel at index
    // first.
    if (span <= 0 || imageSpan <= 0) return std::min(first, imageSize - 1);
    return first + static_cast<int>(static_cast<int64_t>(pos - first) * imageSpan / span);
  };
  for (int y = 0; y < height; ++y) {
    const int sy = std::clamp(source(y, height, ct, cb, img.height), 0, img.height - 1);
    for (int x = 0; x < width; ++x) {
      const int sx = std::clamp(source(x, width, cl, cr, img.width), 0, img.width - 1);
      bits[static_cast<size_t>(y) * width + x] = img.pixels[static_cast<size_t>(sy) * img.width + sx];
    }
  }
}

void CWindowShadow::ClearUnderParent(std::vector<uint32_t>& bits, int width, int height, int x, int y) const {
  RECT rc;
  ::GetWindowRect(parent_, &rc);
  std::vector<uint8_t> covered(bits.size(), 0);
  FillMask(covered, width, height, RegionRects(parent_, rc.right - rc.left, rc.bottom - rc.top), x, y);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (covered[i]) bits[i] = 0;
  }
}

bool CWindowShadow::Render(std::vector<uint32_t>& bits, RECT& screenRect) const {
  RECT rc;
  if (parent_ == nullptr || !::GetWindowRect(parent_, &rc)) return false;
  const int pw = rc.right - rc.left, ph = rc.bottom - rc.top;
  // Where the bitmap starts, relative to the window's top-left corner.
  const RECT corner = ScaledCorner();
  const int size = Px(size_);
  const int before = image_ ? static_cast<int>(corner.left) : size;
  const int above = image_ ? static_cast<int>(corner.top) : size;
  const int width = image_ ? pw + corner.left + corner.right : pw + 2 * size;
  const int height = image_ ? ph + corner.top + corner.bottom : ph + 2 * size;
  const int xOffset = Px(xOffset_), yOffset = Px(yOffset_);
  // Nothing drawn here, e.g. a negative size larger than half the window, leaves the previous
  // shadow image in place.
  if (width <= 0 || height <= 0 || pw <= 0 || ph <= 0) return false;

  bits.assign(static_cast<size_t>(width) * height, 0);
  if (image_) {
    DrawImage(bits, width, height);
  } else {
    DrawComputed(bits, width, height, pw, ph);
  }
  // The bitmap moves on screen by the offset, so the window lies at before - xOffset inside it:
  // size 10 and xOffset 3 put its left edge at column 7.
  ClearUnderParent(bits, width, height, before - xOffset, above - yOffset);
  screenRect.left = rc.left - before + xOffset;
  screenRect.top = rc.top - above + yOffset;
  screenRect.right = screenRect.left + width;
  screenRect.bottom = screenRect.top + height;
  return true;
}

void CWindowShadow::Update() {
  const UpdateLayeredWindowFn updateLayeredWindow = UpdateLayeredWindowFunction();
  if (shadow_ == nullptr || updateLayeredWindow == nullptr) return;
  std::vector<uint32_t> bits;
  RECT target;
  if (!Render(bits, target)) return;
  RECT rc;
  ::GetWindowRect(parent_, &rc);
  // Kept for WM_SIZE to tell growing from shrinking; clamped to the 16-bit range of the fields and
  // of WM_SIZE's LOWORD and HIWORD.
  lastWidth_ = static_cast<uint16_t>(std::clamp<LONG>(rc.right - rc.left, 0, 0xFFFF));
  lastHeight_ = static_cast<uint16_t>(std::clamp<LONG>(rc.bottom - rc.top, 0, 0xFFFF));
  const int width = target.right - target.left, height = target.bottom - target.top;

  CDibSurface surface;
  if (!surface.Create(width, height)) return;
  std::copy(bits.begin(), bits.end(), surface.Surface().bits);
  const Utils::WindowDC screen(nullptr);
  POINT dst{target.left, target.top};
  SIZE size{width, height};
  POINT src{0, 0};
  // AC_SRC_ALPHA with constant alpha 255 blends by each pixel's own premultiplied alpha; ULW_ALPHA
  // leaves the colour key 0 unused.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Sets position, size and pixels in one call; a failure is only logged and the old image stays.
  if (!updateLayeredWindow(shadow_, screen.get(), &dst, &size, surface.GetDC(), &src, 0, &blend, ULW_ALPHA)) {
    DEBUG_LOG_LINE(L"shadow not drawn: %lu", ::GetLastError());
  }
}

bool CWindowShadow::SetSize(int size) {
  if (size < -20 || size > 20) return false;
  size_ = static_cast<int8_t>(size);
  RedrawIfVisible();
  return true;
}

bool CWindowShadow::SetSharpness(unsigned value) {
  if (value > 20) return false;
  sharpness_ = static_cast<uint8_t>(value);
  RedrawIfVisible();
  return true;
}

bool CWindowShadow::SetDarkness(unsigned value) {
  if (value > 255) return false;
  darkness_ = static_cast<uint8_t>(value);
  RedrawIfVisible();
  return true;
}

bool CWindowShadow::SetPosition(int x, int y) {
  if (x < -20 || x > 20 || y < -20 || y > 20) return false;
  xOffset_ = static_cast<int8_t>(x);
  yOffset_ = static_cast<int8_t>(y);
  RedrawIfVisible();
  return true;
}

void CWindowShadow::SetDpi(int dpi) {
  // Values outside 48..960 or unchanged are ignored; Px scales by dpi / 96, so size 10 at 144 DPI
  // draws 15 pixels.
  if (dpi < 48 || dpi > 960 || dpi == dpi_) return;
  dpi_ = dpi;
  RedrawIfVisible();
}

RECT CWindowShadow::ScaledCorner() const {
  // An image taken at the window's scale holds its corners scaled alike.
  if (!image_ || image_->logicalWidth <= 0 || image_->logicalHeight <= 0) return imageCorner_;
  // Corners given against the logical size are scaled to pixels: 10 on an image 60 pixels wide
  // with logical width 40 becomes 15.
  return RECT{::MulDiv(imageCorner_.left, image_->width, image_->logicalWidth),
              ::MulDiv(imageCorner_.top, image_->height, image_->logicalHeight),
              ::MulDiv(imageCorner_.right, image_->width, image_->logicalWidth),
              ::MulDiv(imageCorner_.bottom, image_->height, image_->logicalHeight)};
}

void CWindowShadow::SetColor(uint32_t colorRef) {
  color_ = colorRef & 0x00FFFFFF;
  RedrawIfVisible();
}

bool CWindowShadow::SetImage(std::shared_ptr<const CImage> image, const RECT& corner) {
  if (image) {
    // The corners must fit inside the image together and the pixel buffer must hold exactly width
    // * height entries, so DrawImage's indexes stay in range.
    if (corner.left < 0 || corner.top < 0 || corner.right < 0 || corner.bottom < 0 ||
        corner.left + corner.right > image->width || corner.top + corner.bottom > image->height ||
        image->pixels.size() != static_cast<size_t>(image->width) * image->height || image->pixels.empty()) {
      return false;
    }
  }
  image_ = std::move(image);
  // A null image also zeroes the corners, so Render uses the size-based margins again.
  imageCorner_ = image_ ? corner : RECT{0, 0, 0, 0};
  RedrawIfVisible();
  return true;
}

}  // namespace SkinUI
