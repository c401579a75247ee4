/*
 * Implements skinned push buttons, options and check boxes. Mouse and key events set the hot,
 * pushed and captured flags and invalidate on change, and Activate raises "click" through the
 * paint manager. Painting picks a background colour, image and text colour from those flags in a
 * fixed order: disabled first, then pushed, then hot, then focused. A zero colour or an empty
 * image string counts as unset. Options add a selected state on top of those choices; selecting a
 * grouped option walks the whole tree from the manager's root and unselects every other option
 * with the same group name.
 */
#include "toolkit/button.h"

#include <oleacc.h>

#include "toolkit/layouts.h"
#include "toolkit/paint_manager.h"

namespace SkinUI {

// Buttons centre their text; check boxes switch this to left alignment.
CButtonControl::CButtonControl() { halign_ = HAlign::Center; }

// Each setter invalidates so the next paint shows the new image, while focusedimage in
// SetAttribute is stored without a repaint.
void CButtonControl::SetNormalImage(const std::wstring& image) {
  normalImage_ = image;
  Invalidate();
}
void CButtonControl::SetHotImage(const std::wstring& image) {
  hotImage_ = image;
  Invalidate();
}
void CButtonControl::SetPushedImage(const std::wstring& image) {
  pushedImage_ = image;
  Invalidate();
}
void CButtonControl::SetDisabledImage(const std::wstring& image) {
  disabledImage_ = image;
  Invalidate();
}

// Names not matched here go to the label, so a button also accepts every label attribute. A colour
// that parses to 0 leaves that state unset.
void CButtonControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (AttrIs(name, L"normalimage")) {
    SetNormalImage(value);
  } else if (AttrIs(name, L"hotimage")) {
    SetHotImage(value);
  } else if (AttrIs(name, L"pushedimage")) {
    SetPushedImage(value);
  } else if (AttrIs(name, L"focusedimage")) {
    focusedImage_ = value;
  } else if (AttrIs(name, L"disabledimage")) {
    SetDisabledImage(value);
  } else if (AttrIs(name, L"hotbkcolor")) {
    hotBkColor_ = ParseColor(value);
  } else if (AttrIs(name, L"pushedbkcolor")) {
    pushedBkColor_ = ParseColor(value);
  } else if (AttrIs(name, L"disabledbkcolor")) {
    disabledBkColor_ = ParseColor(value);
  } else if (AttrIs(name, L"hottextcolor")) {
    hotTextColor_ = ParseColor(value);
  } else if (AttrIs(name, L"pushedtextcolor")) {
    pushedTextColor_ = ParseColor(value);
  } else if (AttrIs(name, L"focusedtextcolor")) {
    focusedTextColor_ = ParseColor(value);
  } else {
    CLabelControl::SetAttribute(name, value);
  }
}

// Press, drag and release: ButtonDown captures and pushes, moves while captured track whether the
// pointer is still over pos_, and ButtonUp clicks only if the press ends inside. Pressing,
// dragging out and releasing outside gives no click.
void CButtonControl::DoEvent(TEvent& event) {
  switch (event.type) {
    case EventType::MouseEnter:
      if (enabled_) {
        hot_ = true;
        Invalidate();
      }
      break;
    case EventType::MouseLeave:
      // Cleared even when disabled, so a button disabled while hovered does not stay hot.
      hot_ = false;
      Invalidate();
      break;
    case EventType::ButtonDown:
      if (enabled_) {
        captured_ = true;
        pushed_ = true;
        Invalidate();
      }
      break;
    case EventType::MouseMove:
      if (captured_) {
        const bool inside = PtInRect(&pos_, event.pt) != FALSE;
        // Repaints only when the pointer crosses the button's edge, not on every move.
        if (inside != pushed_) {
          pushed_ = inside;
          Invalidate();
        }
      }
      break;
    case EventType::ButtonUp: {
      // Worked out before captured_ is cleared, since clearing first would make every release a
      // non-click.
      const bool click = captured_ && PtInRect(&pos_, event.pt);
      captured_ = false;
      pushed_ = false;
      Invalidate();
      // Runs after the pressed look is reset, so a "click" handler sees the button no longer
      // pushed.
      if (click) Activate();
      break;
    }
    case EventType::CaptureLost:
      // Losing capture cancels the press without a click.
      captured_ = false;
      pushed_ = false;
      Invalidate();
      break;
    case EventType::KeyDown:
      // Space and Return activate at once, with no pushed look in between.
      if (event.wParam == VK_SPACE || event.wParam == VK_RETURN) Activate();
      break;
    default:
      CLabelControl::DoEvent(event);
  }
}

bool CButtonControl::Activate() {
  // The label's Activate decides whether activation goes ahead; with no manager the button still
  // reports success but sends nothing.
  if (!CLabelControl::Activate()) return false;
  if (manager_ != nullptr) manager_->SendNotify(this, L"click");
  return true;
}

void CButtonControl::PaintBkColor(CPaintContext& ctx, const RECT& clip) {
  uint32_t colour = bkColor_;
  // A disabled button without disabledbkcolor keeps bkColor_ rather than a hot colour. A pushed
  // button without pushedbkcolor falls through to hotbkcolor.
  if (!enabled_) {
    if (disabledBkColor_ != 0) colour = disabledBkColor_;
  } else if (pushed_ && pushedBkColor_ != 0) {
    colour = pushedBkColor_;
  } else if ((hot_ || pushed_) && hotBkColor_ != 0) {
    colour = hotBkColor_;
  }
  FillBackground(ctx, clip, colour);
}

const std::wstring& CButtonControl::CurrentImage() const {
  // Returns a reference to a member, so PaintStatusImage can tell by address whether the normal
  // image was chosen.
  const std::wstring* image = &normalImage_;
  if (!enabled_) {
    if (!disabledImage_.empty()) image = &disabledImage_;
  } else if (pushed_ && !pushedImage_.empty()) {
    image = &pushedImage_;
  } else if ((hot_ || pushed_) && !hotImage_.empty()) {
    image = &hotImage_;
  } else if (IsFocused() && !focusedImage_.empty()) {
    image = &focusedImage_;
  }
  return *image;
}

void CButtonControl::PaintStatusImage(CPaintContext& ctx, const RECT& clip) {
  // If the chosen image is already normalImage_, the address check stops a failed draw from being
  // retried with the same string.
  const std::wstring& image = CurrentImage();
  // A state image that cannot be drawn (absent from the skin archive) falls
  // back to the normal one rather than leaving the button blank.
  if (!DrawImageString(ctx, clip, image) && &image != &normalImage_) DrawImageString(ctx, clip, normalImage_);
}

uint32_t CButtonControl::CurrentTextColor() const {
  // There is no disabled text colour here; a disabled button uses the label's colour.
  if (!enabled_) return CLabelControl::CurrentTextColor();
  if (pushed_ && pushedTextColor_ != 0) return pushedTextColor_;
  if ((hot_ || pushed_) && hotTextColor_ != 0) return hotTextColor_;
  if (IsFocused() && focusedTextColor_ != 0) return focusedTextColor_;
  return textColor_;
}

void COptionControl::Selected(bool selected, bool announce) {
  // Setting the same value does nothing: no repaint, no accessibility event and no notification.
  // This also ends the recursion when the other options are unselected.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  // Without a manager the state still changes, but group exclusion and notifications are skipped.
  if (manager_ == nullptr) return;
  manager_->NotifyAccessible(EVENT_OBJECT_STATECHANGE, this);
  if (selected_ && !group_.empty()) {
    // Unselect the other options of the group, wherever they are in the tree.
    std::vector<COptionControl*> others;
    // Collect visits every control depth first. The dynamic_cast also matches subclasses such as
    // check boxes, whose group_ stays empty and so never equals a non-empty group.
    struct Walk {
      static void Collect(CControl* c, const std::wstring& group, COptionControl* self,
                          std::vector<COptionControl*>& out) {
        if (auto* o = dynamic_cast<COptionControl*>(c); o != nullptr && o != self && o->group_ == group) {
          out.push_back(o);
        }
        if (CContainer* k = c->AsContainer()) {
          for (int i = 0; i < k->GetCount(); ++i) Collect(k->GetItemAt(i), group, self, out);
        }
      }
    };
    if (CControl* root = manager_->GetRoot()) Walk::Collect(root, group_, this, others);
    // Each other option is unselected with the same announce flag, so each may send its own
    // "selectchanged" before this option sends its own.
    for (COptionControl* o : others) o->Selected(false, announce);
  }
  if (announce) manager_->SendNotify(this, L"selectchanged");
}

void COptionControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (AttrIs(name, L"group")) {
    group_ = value;
  } else if (AttrIs(name, L"selected")) {
    // Selection from markup is silent. Group exclusion applies only if group was set earlier in
    // the attribute order.
    Selected(ParseFlag(value), false);
  } else if (AttrIs(name, L"selectedimage")) {
    selectedImage_ = value;
  } else if (AttrIs(name, L"selectedhotimage")) {
    selectedHotImage_ = value;
  } else if (AttrIs(name, L"selectedtextcolor")) {
    selectedTextColor_ = ParseColor(value);
  } else if (AttrIs(name, L"selectedbkcolor")) {
    selectedBkColor_ = ParseColor(value);
  } else {
    CButtonControl::SetAttribute(name, value);
  }
}

bool COptionControl::Activate() {
  // The button's Activate sends "click" before the selection changes. Selecting an already
  // selected grouped option is a no-op.
  if (!CButtonControl::Activate()) return false;
  if (!group_.empty()) {
    Selected(true);
  } else {
    Selected(!selected_);
  }
  return true;
}

void COptionControl::PaintBkColor(CPaintContext& ctx, const RECT& clip) {
  // A selected background colour wins over every button state, including disabled and pushed.
  if (selected_ && selectedBkColor_ != 0) {
    FillBackground(ctx, clip, selectedBkColor_);
    return;
  }
  CButtonControl::PaintBkColor(ctx, clip);
}

uint32_t COptionControl::CurrentTextColor() const {
  // A disabled selected option falls through to the button's path, which gives the label's colour.
  if (selected_ && enabled_ && selectedTextColor_ != 0) return selectedTextColor_;
  return CButtonControl::CurrentTextColor();
}

const std::wstring& COptionControl::CurrentImage() const {
  // A disabled selected option shows the disabled image. A selected image that fails to draw falls
  // back to the normal image in PaintStatusImage.
  if (selected_ && enabled_) {
    if ((hot_ || pushed_) && !selectedHotImage_.empty()) return selectedHotImage_;
    if (!selectedImage_.empty()) return selectedImage_;
  }
  return CButtonControl::CurrentImage();
}

// Check boxes align their text left.
CCheckBoxControl::CCheckBoxControl() { halign_ = HAlign::Left; }

void CCheckBoxControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // With group_ left empty, Activate always toggles a check box and never clears other options.
  if (AttrIs(name, L"group")) return;  // check boxes stand alone
  COptionControl::SetAttribute(name, value);
}

}  // namespace SkinUI
