#pragma once
// Timers owned by controls, carried by window timers of the control's
// window under identifiers of their own.

#include <windows.h>

#include <vector>

namespace SkinUI {

class CControl;

class CControlTimers {
 public:
  // Setting an existing timer restarts it with the new period.
  bool Set(HWND window, CControl* control, UINT id, UINT elapse);
  bool Kill(HWND window, CControl* control, UINT id);
  void KillAll(HWND window, const CControl* control);
  bool Has(const CControl* control, UINT id) const;
  // The control that owns the window timer windowTimerId, and its own
  // identifier; nullptr for a timer that is not one of these.
  CControl* Find(UINT_PTR windowTimerId, UINT& id) const;
  // The window went, and its timers with it.
  void Forget() { timers_.clear(); }

 private:
  struct Timer {
    CControl* control;
    UINT id;
    UINT_PTR windowTimerId;
  };
  std::vector<Timer> timers_;
  UINT_PTR nextWindowTimerId_ = 0x1000;
};

}  // namespace SkinUI
