/*
 * Each label setter stores its value and repaints, and SetAttribute turns skin attributes into
 * those setters. Painting draws the text through the manager inside the padded text rectangle. The
 * clickable text control arms on a press and turns a release inside its rectangle into an
 * activation that raises "click".
 */
#include "toolkit/label.h"

#include "toolkit/paint_manager.h"

namespace SkinUI {

void CLabelControl::SetFont(int font) {
  font_ = font;
  Invalidate();
}

void CLabelControl::SetTextColor(uint32_t argb) {
  textColor_ = argb;
  Invalidate();
}

void CLabelControl::SetDisabledTextColor(uint32_t argb) {
  disabledTextColor_ = argb;
  Invalidate();
}

void CLabelControl::SetTextPadding(const RECT& padding) {
  textPadding_ = padding;
  Invalidate();
}

void CLabelControl::SetMultiLine(bool multiline) {
  multiline_ = multiline;
  Invalidate();
}

int CLabelControl::MeasureTextWidth(const std::wstring& text) const {
  // Without a manager there is no font to measure in, so the width is 0.
  if (manager_ == nullptr) return 0;
  // Measured in the font at the window's scale, given back in skin pixels.
  return manager_->Unscale(manager_->MeasureText(font_, text).cx) + textPadding_.left + textPadding_.right;
}

void CLabelControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (AttrIs(name, L"font")) {
    SetFont(ParseInt(value));
  } else if (AttrIs(name, L"textcolor")) {
    SetTextColor(ParseColor(value));
  } else if (AttrIs(name, L"disabledtextcolor")) {
    SetDisabledTextColor(ParseColor(value));
  } else if (AttrIs(name, L"textpadding")) {
    SetTextPadding(ParseRect(value));
  } else if (AttrIs(name, L"align")) {
    halign_ = ParseHAlign(value, halign_);
  } else if (AttrIs(name, L"valign")) {
    valign_ = ParseVAlign(value, valign_);
  } else if (AttrIs(name, L"multiline")) {
    SetMultiLine(ParseFlag(value));
  } else if (AttrIs(name, L"endellipsis")) {
    endEllipsis_ = ParseFlag(value);
  } else {
    CControl::SetAttribute(name, value);
  }
}

uint32_t CLabelControl::CurrentTextColor() const {
  // A disabled colour of 0 means none was set, so a disabled label keeps its normal colour.
  if (!enabled_ && disabledTextColor_ != 0) return disabledTextColor_;
  return textColor_;
}

RECT CLabelControl::TextRect() const {
  // Padding is kept in skin pixels and scaled before it is taken off pos_, which is already in
  // window pixels.
  const RECT padding = Scaled(textPadding_);
  return RECT{pos_.left + padding.left, pos_.top + padding.top, pos_.right - padding.right,
              pos_.bottom - padding.bottom};
}

void CLabelControl::PaintText(CPaintContext& ctx, const RECT& clip) {
  const std::wstring text = GetText();
  if (text.empty()) return;
  const RECT rc = TextRect();
  // The drawing is clipped to the part of the control inside the painted area, so text spilling
  // out of the text rectangle stays within the control.
  ctx.manager.DrawString(ctx.surface, Intersect(clip, pos_), text, rc, font_, halign_, valign_, multiline_,
                         endEllipsis_, CurrentTextColor());
}

void CTextControl::DoEvent(TEvent& event) {
  switch (event.type) {
    case EventType::ButtonDown:
      // Only a press on an enabled control arms the click.
      captured_ = enabled_;
      break;
    case EventType::ButtonUp:
      // A release outside the control cancels; the flag is cleared either way, so a release
      // without a press does nothing.
      if (captured_ && PtInRect(&pos_, event.pt)) Activate();
      captured_ = false;
      break;
    case EventType::CaptureLost:
      captured_ = false;
      break;
    default:
      CLabelControl::DoEvent(event);
  }
}

bool CTextControl::Activate() {
  // No "click" is raised when the base refuses the activation.
  if (!CLabelControl::Activate()) return false;
  if (manager_ != nullptr) manager_->SendNotify(this, L"click");
  return true;
}

}  // namespace SkinUI
