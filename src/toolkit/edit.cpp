/*
 * Keeps a native edit window in step with the skinned control: text, enabled state, read-only flag
 * and length limit are stored on the control and pushed to the native window when one exists. The
 * native window is created in SyncNativeWindow the first time the control is shown with a
 * non-empty rectangle, then moved to NativeRect after each layout, or hidden with focus taken off
 * it. DoPaint samples the painted frame to choose the brush that OnNativeColor returns for the
 * field's background. OnNativeCommand carries typing and focus from the native field back to the
 * manager.
 */
#include "toolkit/edit.h"

#include <oleacc.h>

#include "toolkit/paint_manager.h"

namespace SkinUI {
namespace {
// The alpha byte is dropped and the channels reordered for GDI, e.g. 0xFF336699 becomes RGB(0x33,
// 0x66, 0x99).
inline COLORREF ToColorRef(uint32_t argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }
}  // namespace

CEditControl::CEditControl() { textPadding_ = RECT{4, 3, 4, 3}; }

CEditControl::~CEditControl() {
  // IsWindow is checked because the native window may already be gone with its parent window.
  if (native_ != nullptr && ::IsWindow(native_)) ::DestroyWindow(native_);
}

std::wstring CEditControl::GetText() const {
  // Without a live native window the stored text_ is the field's text.
  if (native_ == nullptr || !::IsWindow(native_)) return text_;
  const int len = ::GetWindowTextLengthW(native_);
  // One extra character holds the terminator; the string is then cut to the count actually copied,
  // or to empty when the call fails.
  std::wstring text(static_cast<size_t>(len) + 1, L'\0');
  const int got = ::GetWindowTextW(native_, text.data(), len + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

void CEditControl::SetText(const std::wstring& text) {
  text_ = text;
  if (native_ != nullptr) {
    // syncingText_ is set around the native update so that the EN_CHANGE it raises is not reported
    // as "textchanged" by OnNativeCommand.
    syncingText_ = true;
    ::SetWindowTextW(native_, text.c_str());
    syncingText_ = false;
  }
  Invalidate();
}

void CEditControl::SetEnabled(bool enabled) {
  CLabelControl::SetEnabled(enabled);
  if (native_ != nullptr) ::EnableWindow(native_, enabled);
}

void CEditControl::SetFocus() {
  CLabelControl::SetFocus();
  // The native field takes keyboard focus only when it is visible.
  if (native_ != nullptr && ::IsWindowVisible(native_)) ::SetFocus(native_);
}

void CEditControl::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  if (native_ != nullptr) ::SendMessageW(native_, EM_SETREADONLY, readOnly, 0);
}

void CEditControl::SetMaxChar(int maxChar) {
  maxChar_ = maxChar < 0 ? 0 : maxChar;
  if (native_ != nullptr) ::SendMessageW(native_, EM_SETLIMITTEXT, static_cast<WPARAM>(maxChar_), 0);
}

void CEditControl::SetSel(int start, int end) {
  if (native_ != nullptr) ::SendMessageW(native_, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
}

void CEditControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (AttrIs(name, L"readonly")) {
    SetReadOnly(ParseFlag(value));
  } else if (AttrIs(name, L"maxchar")) {
    SetMaxChar(ParseInt(value));
  } else {
    CLabelControl::SetAttribute(name, value);
  }
}

void CEditControl::CreateNativeWindow() {
  HWND parent = manager_ != nullptr ? manager_->GetPaintWindow() : nullptr;
  // A native field needs the manager's window as its parent, and only one is made; later calls
  // return here.
  if (parent == nullptr || native_ != nullptr) return;
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
  if (readOnly_) style |= ES_READONLY;
  // The field is made with zero size; SyncNativeWindow places and shows it.
  native_ = ::CreateWindowExW(0, L"EDIT", text_.c_str(), style, 0, 0, 0, 0, parent, nullptr,
                              manager_->Settings().Instance(), nullptr);
  if (native_ == nullptr) return;
  ::SendMessageW(native_, WM_SETFONT, reinterpret_cast<WPARAM>(manager_->GetFont(font_)), FALSE);
  ::SendMessageW(native_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  // The limit is sent only when positive; otherwise the native field keeps its own.
  if (maxChar_ > 0) ::SendMessageW(native_, EM_SETLIMITTEXT, static_cast<WPARAM>(maxChar_), 0);
  ::EnableWindow(native_, enabled_);
}

RECT CEditControl::NativeRect() const {
  RECT rc = TextRect();
  if (manager_ == nullptr) return rc;
  // A single-line field draws its text at the top; centring a field one
  // line high gives the vertical centring of a label.
  const int line = manager_->GetFontInfo(font_).metrics.tmHeight;
  // For a text rectangle 30 high and a line of 16, top moves down by 7 and the field is 16 high;
  // when the line is as tall as the room or taller, the whole text rectangle is kept.
  const int room = rc.bottom - rc.top;
  if (line > 0 && line < room) {
    rc.top += (room - line) / 2;
    rc.bottom = rc.top + line;
  }
  return rc;
}

void CEditControl::DpiChanged() {
  // The font handle it was given is gone with the old scale.
  if (native_ != nullptr && manager_ != nullptr) {
    ::SendMessageW(native_, WM_SETFONT, reinterpret_cast<WPARAM>(manager_->GetFont(font_)), TRUE);
  }
}

void CEditControl::SyncNativeWindow() {
  // Shown means visible through every container above and laid out with a non-empty rectangle.
  const bool shown = IsVisibleInTree() && !IsEmpty(pos_);
  // Made when the field is first shown: a window that opens on another page
  // does not pay for it before its first paint.
  if (native_ == nullptr && shown) CreateNativeWindow();
  if (native_ == nullptr) return;
  if (shown) {
    // The same rectangle is used for both the native window and the colour sampled in DoPaint.
    const RECT rc = NativeRect();
    ::SetWindowPos(native_, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  } else {
    // Hiding the focused native field would leave keyboard focus in a hidden window, so focus
    // moves to the paint window first.
    if (::GetFocus() == native_ && manager_ != nullptr) ::SetFocus(manager_->GetPaintWindow());
    ::ShowWindow(native_, SW_HIDE);
  }
}

void CEditControl::DoPaint(CPaintContext& ctx, const RECT& clip) {
  const RECT area = Intersect(clip, pos_);
  if (IsEmpty(area)) return;
  PaintBkColor(ctx, area);
  PaintBkImage(ctx, area);
  // The native field's background is whatever the frame shows at its
  // middle, so the field blends into any background image.
  const RECT field = NativeRect();
  // The pixel at the field's centre is read after the background colour and image are painted but
  // before the text, and only when it lies inside both the painted area and the surface.
  const POINT mid{(field.left + field.right) / 2, (field.top + field.bottom) / 2};
  if (PtInRect(&area, mid) && mid.x >= 0 && mid.y >= 0 && mid.x < ctx.surface.width && mid.y < ctx.surface.height) {
    // An opaque-alpha background colour is used as it is; otherwise the sampled pixel is
    // unpremultiplied and forced fully opaque.
    UpdateBrush((bkColor_ >> 24) != 0 ? bkColor_ : (Unpremultiply(ctx.surface.At(mid.x, mid.y)) | 0xFF000000));
  }
  PaintText(ctx, area);
  PaintBorder(ctx, area);
}

void CEditControl::UpdateBrush(uint32_t argb) {
  // The same colour keeps the existing brush; a new one also invalidates the native field so it
  // repaints with it.
  if (brush_ && argb == fieldColor_) return;
  fieldColor_ = argb;
  brush_.reset(::CreateSolidBrush(ToColorRef(argb)));
  if (native_ != nullptr) ::InvalidateRect(native_, nullptr, TRUE);
}

void CEditControl::OnNativeCommand(WORD code) {
  if (manager_ == nullptr) return;
  switch (code) {
    case EN_CHANGE:
      // text_ is refreshed from the native field on each change, so the stored copy follows
      // typing.
      text_ = GetText();
      manager_->NotifyAccessible(EVENT_OBJECT_VALUECHANGE, this);
      // The accessible value change is always reported; "textchanged" only for edits not made
      // through SetText.
      if (!syncingText_) manager_->SendNotify(this, L"textchanged");
      break;
    case EN_SETFOCUS:
      // A click into the native field moves the manager's focus to this control; the check avoids
      // setting focus again when it already has it.
      if (manager_->GetFocus() != this) manager_->SetFocus(this);
      break;
    default:
      break;
  }
}

HBRUSH CEditControl::OnNativeColor(HDC dc) {
  // A colour request before the first paint creates the brush from the current fieldColor_, white
  // by default; the text colour falls back to textColor_ when disabled and disabledTextColor_ is
  // 0.
  if (!brush_) UpdateBrush(fieldColor_);
  ::SetTextColor(dc, ToColorRef(enabled_ || disabledTextColor_ == 0 ? textColor_ : disabledTextColor_));
  ::SetBkColor(dc, ToColorRef(fieldColor_));
  return brush_.get();
}

}  // namespace SkinUI
