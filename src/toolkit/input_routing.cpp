// The window's messages routed to the controls: mouse (hot and pushed
// control, capture), keyboard focus, control timers, queued notifications
// and the commands and colours of native edit fields.
#include "toolkit/paint_manager.h"

#include <windowsx.h>

#include <oleacc.h>

#include <vector>

#include "toolkit/edit.h"
#include "toolkit/layouts.h"

namespace SkinUI {
namespace {

bool IsDescendantOrSelf(const CControl* c, const CControl* ancestor) {
  for (; c != nullptr; c = c->GetParent()) {
    if (c == ancestor) return true;
  }
  return false;
}

void Deliver(CControl* control, EventType type, POINT pt = {0, 0}, WPARAM wParam = 0, LPARAM lParam = 0) {
  TEvent e;
  e.type = type;
  e.pt = pt;
  e.wParam = wParam;
  e.lParam = lParam;
  control->DoEvent(e);
}

}  // namespace

void CPaintManager::SetFocus(CControl* control) {
  if (focus_ == control) return;
  CControl* old = focus_;
  focus_ = control;
  if (old != nullptr) {
    Deliver(old, EventType::KillFocus);
    old->Invalidate();
    InvalidateFocusRing(old);
  }
  if (control != nullptr) {
    Deliver(control, EventType::SetFocus);
    control->Invalidate();
    InvalidateFocusRing(control);
    // Keys go to the window for toolkit controls; a text field takes the
    // keyboard itself. A window not shown yet (inside its creation) or
    // disabled under a prompt gets the keyboard when it is activated.
    if (window_ != nullptr && dynamic_cast<CEditControl*>(control) == nullptr && ::GetFocus() != window_ &&
        ::IsWindowVisible(window_) && ::IsWindowEnabled(window_)) {
      ::SetFocus(window_);
    }
    if (WindowHasKeyboard()) NotifyAccessible(EVENT_OBJECT_FOCUS, control);
  }
}

void CPaintManager::MoveFocus(bool forward) {
  if (!root_) return;
  LayoutNow();
  std::vector<CControl*> stops;
  struct Walk {
    static void Collect(CControl* c, std::vector<CControl*>& out) {
      if (c->CanTakeFocus()) out.push_back(c);
      if (CContainer* k = c->AsContainer()) {
        for (int i = 0; i < k->GetCount(); ++i) Collect(k->GetItemAt(i), out);
      }
    }
  };
  Walk::Collect(root_.get(), stops);
  if (stops.empty()) return;
  const size_t n = stops.size();
  size_t at = n;
  for (size_t i = 0; i < n; ++i) {
    if (stops[i] == focus_) at = i;
  }
  size_t next = 0;
  if (at == n) {
    next = forward ? 0 : n - 1;
  } else {
    next = forward ? (at + 1) % n : (at + n - 1) % n;
  }
  // Through the control: a text field takes the keyboard itself.
  stops[next]->SetFocus();
}

bool CPaintManager::HandleNavigationKey(WPARAM key) {
  switch (key) {
    case VK_TAB:
      MoveFocus((::GetKeyState(VK_SHIFT) & 0x8000) == 0);
      return true;
    case VK_ESCAPE: {
      // What the window's close button means, when it is there to click.
      CControl* close = FindControl(L"closebtn");
      if (close != nullptr && close->IsVisibleInTree() && !IsEmpty(close->GetPos()) && close->IsEnabled()) {
        close->Activate();
      }
      return true;
    }
    case VK_RETURN:
      // A focused button or check box takes Enter itself.
      if (focus_ != nullptr && focus_->CanTakeFocus() && dynamic_cast<CEditControl*>(focus_) == nullptr) {
        return false;
      }
      if (defaultButton_ != nullptr && defaultButton_->IsVisibleInTree() && defaultButton_->IsEnabled()) {
        defaultButton_->SetFocus();
        defaultButton_->Activate();
      }
      return true;
    default:
      return false;
  }
}

RECT CPaintManager::FocusRingRect(const CControl* control) const {
  RECT rc = control->GetPos();
  ::InflateRect(&rc, Scale(3), Scale(3));
  return rc;
}

uint32_t CPaintManager::FocusColor() const {
  const std::wstring value = GetWindowAttribute(L"focuscolor");
  // The accent of the installer's skins when a skin names none.
  return value.empty() ? 0xFF1675FE : ParseColor(value);
}

void CPaintManager::InvalidateFocusRing(const CControl* control) {
  if (control == nullptr || IsEmpty(control->GetPos())) return;
  Invalidate(FocusRingRect(control));
}

void CPaintManager::UpdateHot(POINT pt) {
  CControl* c = FindControlAt(pt);
  if (c == hot_) return;
  CControl* old = hot_;
  hot_ = c;
  if (old != nullptr) {
    Deliver(old, EventType::MouseLeave, pt);
  }
  if (c != nullptr) {
    Deliver(c, EventType::MouseEnter, pt);
  }
}

CEditControl* CPaintManager::EditAt(HWND child) const {
  if (!root_ || child == nullptr) return nullptr;
  struct Walk {
    static CEditControl* Find(CControl* c, HWND h) {
      if (auto* e = dynamic_cast<CEditControl*>(c); e != nullptr && e->GetNativeWindow() == h) return e;
      if (CContainer* k = c->AsContainer()) {
        for (int i = 0; i < k->GetCount(); ++i) {
          if (CEditControl* e = Find(k->GetItemAt(i), h)) return e;
        }
      }
      return nullptr;
    }
  };
  return Walk::Find(root_.get(), child);
}

bool CPaintManager::PreMessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const std::vector<IMessageFilter*> filters = preFilters_;
  for (IMessageFilter* f : filters) {
    bool handled = false;
    result = f->MessageHandler(msg, wParam, lParam, handled);
    if (handled) return true;
  }
  return false;
}

bool CPaintManager::MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (window_ == nullptr) return false;
  struct Depth {
    CPaintManager* self;
    explicit Depth(CPaintManager* s) : self(s) { ++self->dispatchDepth_; }
    ~Depth() {
      if (--self->dispatchDepth_ == 0 && self->releasePending_) self->ReleaseTreeNow();
    }
  } depth(this);

  result = 0;
  if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    // Input is hit-tested against the layout the user will see, also when
    // it arrives before the paint that would lay the tree out.
    LayoutNow();
  }
  switch (msg) {
    case WM_PAINT:
      Paint();
      return true;
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_SIZE: {
      // The system repeats the size a window has (once more right after its
      // first show): only a new size needs a new layout, outline and paint.
      const SIZE size{LOWORD(lParam), HIWORD(lParam)};
      if (size.cx != sizedTo_.cx || size.cy != sizedTo_.cy) {
        sizedTo_ = size;
        NeedUpdate();
        ApplyRegion();
      }
      return false;
    }
    case WM_MOUSEMOVE: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (!mouseTracking_) {
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, window_, 0};
        mouseTracking_ = ::TrackMouseEvent(&tme) != FALSE;
      }
      UpdateHot(pt);
      CControl* target = pushed_ != nullptr ? pushed_ : hot_;
      if (target != nullptr) {
        Deliver(target, EventType::MouseMove, pt, wParam);
      }
      return true;
    }
    case WM_MOUSELEAVE:
      mouseTracking_ = false;
      if (hot_ != nullptr && pushed_ == nullptr) {
        CControl* old = hot_;
        hot_ = nullptr;
        Deliver(old, EventType::MouseLeave);
      }
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // A press outside a text field takes the keyboard from it.
      if (::GetFocus() != window_) ::SetFocus(window_);
      CControl* c = FindControlAt(pt);
      if (c == nullptr) return true;
      // A pressed control takes the keyboard (Space then presses a button).
      if (c->IsEnabled()) SetFocus(c);
      pushed_ = c;
      ::SetCapture(window_);
      Deliver(c, EventType::ButtonDown, pt, wParam);
      return true;
    }
    case WM_LBUTTONUP: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      CControl* c = pushed_;
      pushed_ = nullptr;
      if (::GetCapture() == window_) ::ReleaseCapture();
      if (c != nullptr) {
        Deliver(c, EventType::ButtonUp, pt, wParam);
      }
      return true;
    }
    case WM_CAPTURECHANGED:
      if (pushed_ != nullptr && reinterpret_cast<HWND>(lParam) != window_) {
        CControl* c = pushed_;
        pushed_ = nullptr;
        Deliver(c, EventType::CaptureLost);
      }
      return false;
    case WM_KEYDOWN:
      settings_.ShowFocusCues();
      if (HandleNavigationKey(wParam)) return true;
      if (focus_ != nullptr) {
        Deliver(focus_, EventType::KeyDown, {}, wParam, lParam);
        return true;
      }
      return false;
    case WM_SYSKEYDOWN:
      settings_.ShowFocusCues();
      return false;
    case WM_CHAR:
      // The characters of the navigation keys were handled as keys.
      if (wParam == 27 || wParam == L'\t' || wParam == L'\r') return true;
      if (focus_ != nullptr) {
        Deliver(focus_, EventType::Char, {}, wParam);
        return true;
      }
      return false;
    case WM_TIMER: {
      UINT id = 0;
      CControl* control = timers_.Find(wParam, id);
      if (control == nullptr) return false;
      Deliver(control, EventType::Timer, {}, id);
      return true;
    }
    case WM_SKIN_QUEUED_NOTIFY:
      DeliverQueued();
      return true;
    case WM_SKIN_ACCESSIBLE_ACTION:
      RunDefaultAction(static_cast<long>(wParam));
      return true;
    case WM_GETOBJECT:
      result = AnswerGetObject(wParam, lParam);
      return result != 0;
    case WM_ENABLE:
      InvalidateFocusRing(focus_);
      return false;
    case WM_SETFOCUS:
      // Back from a prompt (or another program): a text field that had the
      // focus takes the keyboard again, and screen readers hear where it is.
      if (auto* edit = dynamic_cast<CEditControl*>(focus_); edit != nullptr && edit->CanTakeFocus()) {
        edit->SetFocus();
      }
      NotifyAccessible(EVENT_OBJECT_FOCUS, focus_);
      return false;
    case WM_COMMAND:
      if (lParam != 0) {
        if (CEditControl* e = EditAt(reinterpret_cast<HWND>(lParam))) {
          e->OnNativeCommand(HIWORD(wParam));
          return true;
        }
      }
      return false;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (CEditControl* e = EditAt(reinterpret_cast<HWND>(lParam))) {
        result = reinterpret_cast<LRESULT>(e->OnNativeColor(reinterpret_cast<HDC>(wParam)));
        return true;
      }
      return false;
    default:
      return false;
  }
}

void CPaintManager::ReapControl(CControl* control) {
  if (control == nullptr) return;
  KillTimers(control);
  if (focus_ == control) focus_ = nullptr;
  if (defaultButton_ == control) defaultButton_ = nullptr;
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  queue_.Forget(control);
}

void CPaintManager::ForgetInput(CControl* control) {
  if (control == nullptr) return;
  if (focus_ != nullptr && IsDescendantOrSelf(focus_, control)) {
    focus_ = nullptr;
    if (window_ != nullptr && ::GetFocus() != window_ && ::IsChild(window_, ::GetFocus())) ::SetFocus(window_);
  }
  if (hot_ != nullptr && IsDescendantOrSelf(hot_, control)) {
    CControl* old = hot_;
    hot_ = nullptr;
    Deliver(old, EventType::MouseLeave);
  }
  if (pushed_ != nullptr && IsDescendantOrSelf(pushed_, control)) {
    CControl* old = pushed_;
    pushed_ = nullptr;
    if (window_ != nullptr && ::GetCapture() == window_) ::ReleaseCapture();
    Deliver(old, EventType::CaptureLost);
  }
}

}  // namespace SkinUI
