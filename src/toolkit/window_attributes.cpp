// What the skin's Window element sets for its window: size, caption band,
// rounded corners, the attributes kept for the window and the default
// attributes of element names.
#include "toolkit/paint_manager.h"

#include "utils/gdi_resource.h"

namespace SkinUI {

void CPaintManager::SetInitSize(int cx, int cy) {
  initSize_ = SIZE{cx, cy};
  if (window_ != nullptr && cx > 0 && cy > 0) {
    ::SetWindowPos(window_, nullptr, 0, 0, Scale(cx), Scale(cy), SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
}

void CPaintManager::SetRoundCorner(SIZE corner) {
  roundCorner_ = corner;
  ApplyRegion();
}

void CPaintManager::ApplyRegion() {
  if (window_ == nullptr || (roundCorner_.cx <= 0 && roundCorner_.cy <= 0)) return;
  if (::IsIconic(window_) || ::IsZoomed(window_)) return;
  RECT rc;
  ::GetWindowRect(window_, &rc);
  const SIZE corner = Scale(roundCorner_);
  Utils::UniqueRegion region(
      ::CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, corner.cx, corner.cy));
  // The window owns the region from here on.
  if (region && ::SetWindowRgn(window_, region.get(), TRUE)) region.release();
}

void CPaintManager::AddWindowAttribute(const std::wstring& name, const std::wstring& value) {
  windowAttributes_.Set(name, value);
}

std::wstring CPaintManager::GetWindowAttribute(const std::wstring& name) const {
  const std::wstring* value = windowAttributes_.Find(name);
  return value ? *value : std::wstring();
}

bool CPaintManager::HasWindowAttribute(const std::wstring& name) const {
  return windowAttributes_.Find(name) != nullptr;
}

void CPaintManager::AddDefaultAttributes(const std::wstring& elementName, const std::wstring& attributes) {
  defaultAttributes_.Set(elementName, attributes);
}

std::wstring CPaintManager::GetDefaultAttributes(const std::wstring& elementName) const {
  const std::wstring* value = defaultAttributes_.Find(elementName);
  return value ? *value : std::wstring();
}

}  // namespace SkinUI
