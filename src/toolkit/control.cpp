/*
 * Implements the base control's state: each setter stores its value, usually only when it changed,
 * and then asks the paint manager either to repaint the control's rectangle (Invalidate) or to lay
 * the window out again (NeedUpdate). Every call into the manager is guarded by manager_, so a
 * control not yet attached to a window only stores its values. Markup attributes arrive through
 * SetAttribute, which routes each known name to the matching setter and its parser. Painting runs
 * in a fixed order of virtual steps (background colour, background image, status image, text,
 * border), each limited to the part of the control inside the clip.
 */
#include "toolkit/control.h"

#include <oleacc.h>

#include <cwchar>

#include "toolkit/layouts.h"
#include "toolkit/paint_manager.h"

namespace SkinUI {

// _wcsicmp compares without case, so "Width", "WIDTH" and "width" all match the key "width".
bool AttrIs(const std::wstring& name, const wchar_t* key) { return _wcsicmp(name.c_str(), key) == 0; }

CControl::~CControl() {
  // Only an attached control reports its destruction to the manager; one never given a manager has
  // nothing to report.
  if (manager_ != nullptr) manager_->ReapControl(this);
}

void CControl::SetText(const std::wstring& text) {
  // An equal text returns early, so setting the same text twice costs no repaint.
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible && manager_ != nullptr) {
    // A hidden control keeps neither focus nor the mouse.
    manager_->ForgetInput(this);
  }
  // NeedUpdate rather than Invalidate: showing or hiding a control changes how its container
  // shares out space, so the layout must run again.
  NeedUpdate();
}

bool CControl::IsVisibleInTree() const {
  if (!visible_) return false;
  // child trails p by one step, so each container on the way up is asked about its own direct
  // child on the path; for a label in a page of a tab layout, the page is asked about the label,
  // then the tab layout about the page.
  const CControl* child = this;
  for (CControl* p = parent_; p != nullptr; child = p, p = p->parent_) {
    CContainer* c = p->AsContainer();
    // A parent that is not a container (AsContainer gives nullptr) is not asked and does not hide
    // the control.
    if (c != nullptr && !c->IsChildShown(child)) return false;
  }
  return true;
}

void CControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
  // A button enabled again is worth hearing about.
  if (manager_ != nullptr) manager_->NotifyAccessible(EVENT_OBJECT_STATECHANGE, this);
}

// The IsEmpty(pos_) test rejects controls a layout cleared with ClearPos, even when every visible
// flag is set.
bool CControl::CanTakeFocus() const { return IsTabStop() && enabled_ && IsVisibleInTree() && !IsEmpty(pos_); }

bool CControl::IsFocused() const { return manager_ != nullptr && manager_->GetFocus() == this; }

void CControl::SetFocus() {
  if (manager_ != nullptr) manager_->SetFocus(this);
}

void CControl::SetFixedWidth(int width) {
  // A negative width is ignored and the old one kept; 0 is accepted and means "share what is
  // left".
  if (width < 0 || fixedWidth_ == width) return;
  fixedWidth_ = width;
  NeedUpdate();
}

void CControl::SetFixedHeight(int height) {
  if (height < 0 || fixedHeight_ == height) return;
  fixedHeight_ = height;
  NeedUpdate();
}

void CControl::SetPadding(const RECT& padding) {
  padding_ = padding;
  NeedUpdate();
}

// The available size is not used: the base control asks only for its fixed size, scaled to the
// window's DPI.
SIZE CControl::EstimateSize(SIZE) { return Scaled(SIZE{fixedWidth_, fixedHeight_}); }

RECT CControl::ScaledPadding() const { return Scaled(padding_); }

// Without a manager there is no DPI to scale to, so lengths come back as given.
int CControl::Scaled(int value) const { return manager_ != nullptr ? manager_->Scale(value) : value; }
RECT CControl::Scaled(const RECT& rc) const { return manager_ != nullptr ? manager_->Scale(rc) : rc; }
SIZE CControl::Scaled(SIZE sz) const { return manager_ != nullptr ? manager_->Scale(sz) : sz; }

void CControl::SetPos(const RECT& rc) {
  // Equal rectangles return early; otherwise the old area is invalidated before the change and the
  // new one after it, so no stale pixels remain where the control was.
  if (EqualRect(&rc, &pos_)) return;
  Invalidate();
  pos_ = rc;
  // An inverted rectangle is clamped to zero width or height instead of a negative one, e.g. {10,
  // 0, 5, 20} becomes {10, 0, 10, 20}.
  if (pos_.right < pos_.left) pos_.right = pos_.left;
  if (pos_.bottom < pos_.top) pos_.bottom = pos_.top;
  Invalidate();
}

// The empty rectangle makes Invalidate do nothing, FindAt miss and CanTakeFocus fail for this
// control.
void CControl::ClearPos() { SetPos(RECT{0, 0, 0, 0}); }

void CControl::SetBkImage(const std::wstring& image) {
  if (bkImage_ == image) return;
  bkImage_ = image;
  Invalidate();
}

// No equality check here, so every call repaints.
void CControl::SetBkColor(uint32_t argb) {
  bkColor_ = argb;
  Invalidate();
}

void CControl::SetBorderColor(uint32_t argb) {
  borderColor_ = argb;
  Invalidate();
}

void CControl::SetBorderSize(int size) {
  // Negative sizes clamp to 0, which PaintBorder treats as no border.
  borderSize_ = size < 0 ? 0 : size;
  Invalidate();
}

void CControl::SetBorderRound(SIZE round) {
  borderRound_ = round;
  Invalidate();
}

void CControl::Invalidate() {
  // An empty rectangle is never invalidated, so controls that are not laid out cause no repaint.
  if (manager_ != nullptr && !IsEmpty(pos_)) manager_->Invalidate(pos_);
}

void CControl::NeedUpdate() {
  if (manager_ != nullptr) manager_->NeedUpdate();
}

void CControl::SetManager(CPaintManager* manager, CControl* parent, bool init) {
  manager_ = manager;
  parent_ = parent;
  // DoInit runs only when init is set and a manager is given; passing nullptr detaches the control
  // without initialising it.
  if (init && manager_ != nullptr) DoInit();
}

CControl* CControl::FindAt(POINT pt) {
  // Hidden or mouse-disabled controls are passed over by hit tests; the base control has no
  // children, so a hit can only be itself.
  if (!visible_ || !mouseEnabled_ || !PtInRect(&pos_, pt)) return nullptr;
  return this;
}

CControl* CControl::FindByName(const std::wstring& name) { return name_ == name ? this : nullptr; }

void CControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (AttrIs(name, L"name")) {
    name_ = value;
  } else if (AttrIs(name, L"text")) {
    SetText(value);
  } else if (AttrIs(name, L"userdata")) {
    userData_ = value;
  } else if (AttrIs(name, L"width")) {
    SetFixedWidth(ParseInt(value));
  } else if (AttrIs(name, L"height")) {
    SetFixedHeight(ParseInt(value));
  } else if (AttrIs(name, L"padding")) {
    SetPadding(ParseRect(value));
  } else if (AttrIs(name, L"bkcolor")) {
    SetBkColor(ParseColor(value));
  } else if (AttrIs(name, L"bkimage")) {
    SetBkImage(value);
  } else if (AttrIs(name, L"bordercolor")) {
    SetBorderColor(ParseColor(value));
  } else if (AttrIs(name, L"bordersize")) {
    SetBorderSize(ParseInt(value));
  } else if (AttrIs(name, L"borderround")) {
    SetBorderRound(ParseSize(value));
  } else if (AttrIs(name, L"visible")) {
    SetVisible(ParseFlag(value));
  } else if (AttrIs(name, L"enabled")) {
    SetEnabled(ParseFlag(value));
  } else if (AttrIs(name, L"mouse")) {
    SetMouseEnabled(ParseFlag(value));
  }
  // Anything else is not a name this control knows, and has no effect.
}

void CControl::DoEvent(TEvent& event) {
  // The base control reacts only to timer events, passing the timer's wParam and lParam on in a
  // "timer" notification; every other event is ignored.
  if (event.type == EventType::Timer && manager_ != nullptr) {
    manager_->SendNotify(this, L"timer", event.wParam, event.lParam);
  }
}

// Only the control's own flags are checked, not those of its parents.
bool CControl::Activate() { return visible_ && enabled_; }

void CControl::DoPaint(CPaintContext& ctx, const RECT& clip) {
  // Every step paints only area; a control wholly outside the clip returns at once.
  const RECT area = Intersect(clip, pos_);
  if (IsEmpty(area)) return;
  // Each later step draws over the earlier ones, so the border lies over the text and the text
  // over the images.
  PaintBkColor(ctx, area);
  PaintBkImage(ctx, area);
  PaintStatusImage(ctx, area);
  PaintText(ctx, area);
  PaintBorder(ctx, area);
}

void CControl::FillBackground(CPaintContext& ctx, const RECT& clip, uint32_t argb) {
  // The top byte is alpha: a fully transparent colour such as 0x00FF0000 draws nothing, while
  // 0x80FF0000 is drawn half covering.
  if ((argb >> 24) == 0) return;
  // The fill takes the shape of the whole control with its scaled corner rounding, clipped to
  // clip, so it matches the border drawn with the same rounding.
  Canvas::FillRoundRect(ctx.surface, pos_, clip, argb, Scaled(borderRound_));
}

void CControl::PaintBkColor(CPaintContext& ctx, const RECT& clip) { FillBackground(ctx, clip, bkColor_); }

void CControl::PaintBkImage(CPaintContext& ctx, const RECT& clip) {
  if (!bkImage_.empty()) DrawImageString(ctx, clip, bkImage_);
}

void CControl::PaintBorder(CPaintContext& ctx, const RECT& clip) {
  if (borderSize_ > 0) {
    Canvas::DrawBorder(ctx.surface, pos_, clip, borderColor_, Scaled(borderSize_), Scaled(borderRound_));
  }
}

bool CControl::DrawImageString(CPaintContext& ctx, const RECT& clip, const std::wstring& image) {
  if (image.empty()) return false;
  // The image string is parsed on each paint and drawn over the whole control rectangle, clipped
  // to clip.
  return ctx.manager.DrawImage(ctx.surface, ParseImageString(image), pos_, clip);
}

}  // namespace SkinUI
