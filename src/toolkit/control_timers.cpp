/*
 * Gives each (control, id) pair a window timer identifier of its own, handed out from a counter
 * that starts at 0x1000, so two controls can use the same id without clashing. Set, Kill and
 * KillAll keep the list and the window's timers in step, and Find turns a fired window timer's
 * identifier back into its control and id.
 */
#include "toolkit/control_timers.h"

#include <algorithm>

namespace SkinUI {

bool CControlTimers::Set(HWND window, CControl* control, UINT id, UINT elapse) {
  if (window == nullptr || control == nullptr) return false;
  for (const Timer& t : timers_) {
    // An existing pair reuses its window timer identifier, and SetTimer on an existing identifier
    // restarts it with the new period.
    if (t.control == control && t.id == id) return ::SetTimer(window, t.windowTimerId, elapse, nullptr) != 0;
  }
  const UINT_PTR windowTimerId = nextWindowTimerId_++;
  // The counter has already advanced, so an identifier whose SetTimer failed is never handed out
  // again.
  if (::SetTimer(window, windowTimerId, elapse, nullptr) == 0) return false;
  timers_.push_back(Timer{control, id, windowTimerId});
  return true;
}

bool CControlTimers::Kill(HWND window, CControl* control, UINT id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->control == control && it->id == id) {
      // Without a window only the entry is dropped.
      if (window != nullptr) ::KillTimer(window, it->windowTimerId);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void CControlTimers::KillAll(HWND window, const CControl* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      if (window != nullptr) ::KillTimer(window, it->windowTimerId);
      // erase returns the following element, so the loop neither skips nor revisits one.
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CControlTimers::Has(const CControl* control, UINT id) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [&](const Timer& t) { return t.control == control && t.id == id; });
}

CControl* CControlTimers::Find(UINT_PTR windowTimerId, UINT& id) const {
  for (const Timer& t : timers_) {
    if (t.windowTimerId != windowTimerId) continue;
    id = t.id;
    return t.control;
  }
  return nullptr;
}

}  // namespace SkinUI
