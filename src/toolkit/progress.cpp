#include "toolkit/progress.h"

#include <oleacc.h>

#include <algorithm>

#include "toolkit/paint_manager.h"

namespace SkinUI {

void CProgressControl::SetValue(int value) {
  value = std::clamp(value, min_, std::max(min_, max_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
  // Screen readers hear the bar about once a second, and always its ends.
  const DWORD now = ::GetTickCount();
  if (manager_ != nullptr && (value_ == min_ || value_ == max_ || !valueAnnounced_ || now - lastAnnounced_ >= 1000)) {
    valueAnnounced_ = true;
    lastAnnounced_ = now;
    manager_->NotifyAccessible(EVENT_OBJECT_VALUECHANGE, this);
  }
}

void CProgressControl::SetForeImage(const std::wstring& image) {
  if (foreImage_ == image) return;
  foreImage_ = image;
  Invalidate();
}

RECT CProgressControl::ForeRect() const {
  RECT r = pos_;
  const long range = static_cast<long>(max_) - min_;
  if (range <= 0) {
    r.right = r.left;
    return r;
  }
  r.right = r.left + static_cast<long>((static_cast<long long>(pos_.right - pos_.left) * (value_ - min_)) / range);
  return r;
}

void CProgressControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (AttrIs(name, L"foreimage")) {
    SetForeImage(value);
  } else if (AttrIs(name, L"min")) {
    min_ = ParseInt(value);
    SetValue(value_);
  } else if (AttrIs(name, L"max")) {
    max_ = ParseInt(value);
    SetValue(value_);
  } else if (AttrIs(name, L"value")) {
    SetValue(ParseInt(value));
  } else {
    CLabelControl::SetAttribute(name, value);
  }
}

void CProgressControl::PaintStatusImage(CPaintContext& ctx, const RECT& clip) {
  if (foreImage_.empty()) return;
  const RECT fore = ForeRect();
  if (IsEmpty(fore)) return;
  // The foreground is laid into the covered part as into a control of its
  // own, so its nine-grid ends stay intact at every value.
  ctx.manager.DrawImage(ctx.surface, ParseImageString(foreImage_), fore, clip);
}

}  // namespace SkinUI
