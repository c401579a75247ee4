/*
 * Plays a numbered series of images as a frame animation on a button or a label. CFrameSequence
 * holds the frame pattern, the count, the period and the play direction, and Tick decides which
 * frame comes next. The CSequenceControl template adds a window timer; each tick of that timer
 * runs Step, which asks Tick for a frame and sets it as the control's background image. Attributes
 * are offered to the sequence first and passed to the base control only when the sequence rejects
 * them.
 */
#include "toolkit/sequence_controls.h"

#include <cwchar>

#include "toolkit/paint_manager.h"
#include "utils/text.h"

namespace SkinUI {

namespace {

// "false" exactly turns a switch off; anything else leaves it on.
bool SwitchValue(const std::wstring& value) { return value != L"false"; }

}  // namespace

// With count 3, looping and bouncing, the frames run 0,1,2,1,0,1,2,... With bounce off they run
// 0,1,2,0,... When loop is off and bounce is on, it shows 0,1,2,1 and then reports stop. An empty
// pattern gives -1 without setting stop.
int CFrameSequence::Tick(bool& stop) {
  stop = false;
  if (pattern.empty()) return -1;
  if (forward && next > count - 1) {
    if (bounce && count >= 2) {
      forward = false;
      next = count - 2;
    } else {
      // With fewer than two frames there is nothing to bounce between: the
      // sequence runs one way.
      next = 0;
      if (!loop) {
        stop = true;
        return -1;
      }
    }
  }
  if (!forward && next <= 0) {
    if (bounce) forward = true;
    next = 0;
    if (!loop) {
      stop = true;
      return -1;
    }
  }
  const int frame = next;
  next += forward ? 1 : -1;
  return frame;
}

bool CFrameSequence::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Only this name is compared exactly; the other names go through AttrIs.
  if (name == L"sequencebkimage") {
    pattern = value;
  } else if (AttrIs(name, L"sequencecount")) {
    // Text that is not a number gives 0.
    count = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
  } else if (AttrIs(name, L"sequencespan")) {
    period = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
  } else if (AttrIs(name, L"sequenceloop")) {
    loop = SwitchValue(value);
  } else if (AttrIs(name, L"autostart")) {
    autostart = SwitchValue(value);
  } else if (AttrIs(name, L"sequenceround")) {
    bounce = SwitchValue(value);
  } else {
    return false;
  }
  return true;
}

std::wstring CFrameSequence::FormatFrame(const std::wstring& pattern, int frame) {
  return Utils::FormatInteger(pattern, frame, 259);
}

template <typename Base>
void CSequenceControl<Base>::SetTimer() {
  // Without a manager no timer is set, so the animation cannot run.
  if (this->manager_ != nullptr) this->manager_->SetTimer(this, kSequenceTimerId, static_cast<UINT>(sequence_.period));
}

template <typename Base>
void CSequenceControl<Base>::Start() {
  // Resets only the frame index; the direction a bounce left behind is kept.
  sequence_.next = 0;
  SetTimer();
}

template <typename Base>
void CSequenceControl<Base>::Stop() {
  if (this->manager_ != nullptr) this->manager_->KillTimer(this, kSequenceTimerId);
}

template <typename Base>
void CSequenceControl<Base>::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (!sequence_.SetAttribute(name, value)) Base::SetAttribute(name, value);
}

template <typename Base>
void CSequenceControl<Base>::DoInit() {
  Base::DoInit();
  // Autostart keeps whatever frame index is current, unlike Start.
  if (sequence_.autostart) SetTimer();
}

template <typename Base>
void CSequenceControl<Base>::DoEvent(TEvent& event) {
  Base::DoEvent(event);
  // The base control handles the event first; only this control's own timer id advances the
  // frames.
  if (event.type == EventType::Timer && event.wParam == kSequenceTimerId) Step();
}

template <typename Base>
void CSequenceControl<Base>::Step() {
  bool stop = false;
  const int frame = sequence_.Tick(stop);
  // When stop is set, frame is -1, so the last frame shown stays visible.
  if (stop) Stop();
  if (frame >= 0) {
    this->SetBkImage(CFrameSequence::FormatFrame(sequence_.pattern, frame));
    this->Invalidate();
  }
}

// The template members are defined in this file, so only these two bases can be used.
template class CSequenceControl<CButtonControl>;
template class CSequenceControl<CLabelControl>;

CSequenceButton::CSequenceButton() {
  sequence_.period = 60;
  sequence_.bounce = true;
}

CSequenceLabel::CSequenceLabel() {
  sequence_.period = 30;
  sequence_.bounce = false;
}

// Kills the timer so it cannot fire for a label that no longer exists.
CSequenceLabel::~CSequenceLabel() { Stop(); }

std::unique_ptr<CControl> CreateSequenceControl(const std::wstring& elementName) {
  if (AttrIs(elementName, L"SequenceButton")) return std::make_unique<CSequenceButton>();
  if (AttrIs(elementName, L"SequenceLabel")) return std::make_unique<CSequenceLabel>();
  return nullptr;
}

}  // namespace SkinUI
