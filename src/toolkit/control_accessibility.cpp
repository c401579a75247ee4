// What each kind of control tells a screen reader: its role, name, value,
// states of its own and default action.
#include <oleacc.h>

#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/label.h"
#include "toolkit/layouts.h"
#include "toolkit/progress.h"

namespace SkinUI {

long CControl::DefaultAccessibleRole() const {
  // A plain control with an image is a picture; layouts and spacers are
  // structure only.
  if (const_cast<CControl*>(this)->AsContainer() != nullptr) return 0;
  return bkImage_.empty() ? 0 : ROLE_SYSTEM_GRAPHIC;
}

long CLabelControl::DefaultAccessibleRole() const {
  if (!GetText().empty()) return ROLE_SYSTEM_STATICTEXT;
  return bkImage_.empty() ? 0 : ROLE_SYSTEM_GRAPHIC;
}

long CLabelControl::AccessibleState() const { return STATE_SYSTEM_READONLY; }

long CTextControl::DefaultAccessibleRole() const { return ROLE_SYSTEM_LINK; }

long CTextControl::AccessibleState() const { return STATE_SYSTEM_LINKED; }

std::wstring CTextControl::AccessibleAction() const { return L"跳转"; }

long CButtonControl::DefaultAccessibleRole() const { return ROLE_SYSTEM_PUSHBUTTON; }

std::wstring CButtonControl::DefaultAccessibleName() const {
  const std::wstring text = GetText();
  if (!text.empty()) return text;
  // The names the default click handling acts on.
  if (name_ == L"closebtn") return L"关闭";
  if (name_ == L"minbtn") return L"最小化";
  if (name_ == L"maxbtn") return L"最大化";
  if (name_ == L"restorebtn") return L"还原";
  return text;
}

std::wstring CButtonControl::AccessibleAction() const { return L"按下"; }

long COptionControl::DefaultAccessibleRole() const {
  return group_.empty() ? ROLE_SYSTEM_CHECKBUTTON : ROLE_SYSTEM_RADIOBUTTON;
}

long COptionControl::AccessibleState() const {
  long state = selected_ ? STATE_SYSTEM_CHECKED : 0;
  // A check box shown as a link (the licence text) says it is one.
  if (AccessibleRole() == ROLE_SYSTEM_LINK) state |= STATE_SYSTEM_LINKED;
  return state;
}

std::wstring COptionControl::AccessibleAction() const {
  if (AccessibleRole() == ROLE_SYSTEM_LINK) return L"跳转";
  if (!group_.empty()) return L"选中";
  return selected_ ? L"清除" : L"选中";
}

long CEditControl::DefaultAccessibleRole() const { return ROLE_SYSTEM_TEXT; }

std::wstring CEditControl::DefaultAccessibleName() const {
  CContainer* row = parent_ != nullptr ? parent_->AsContainer() : nullptr;
  if (row == nullptr) return std::wstring();
  for (int i = row->GetItemIndex(this) - 1; i >= 0; --i) {
    const CControl* c = row->GetItemAt(i);
    if (c->AccessibleRole() == ROLE_SYSTEM_STATICTEXT) return c->GetText();
  }
  return std::wstring();
}

long CEditControl::AccessibleState() const { return readOnly_ ? STATE_SYSTEM_READONLY : 0; }

std::wstring CEditControl::AccessibleAction() const { return L"编辑"; }

long CProgressControl::DefaultAccessibleRole() const { return ROLE_SYSTEM_PROGRESSBAR; }

std::wstring CProgressControl::AccessibleValue() const {
  const long range = static_cast<long>(max_) - min_;
  const long percent = range > 0 ? (static_cast<long>(value_) - min_) * 100 / range : 0;
  return std::to_wstring(percent) + L"%";
}

long CProgressControl::AccessibleState() const { return STATE_SYSTEM_READONLY; }

}  // namespace SkinUI
