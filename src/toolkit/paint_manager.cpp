/*
 * Ties a skinned window to its control tree and the helpers it owns: fonts, images, timers and the
 * notification queue receive the calls passed through, with the window's DPI applied to image
 * drawing. Init binds the window, opens the queue and registers with the settings; Detach undoes
 * those and releases the tree, a release that waits while a message is being dispatched.
 * Notifications reach listeners at once or through the queue on the UI thread.
 */
#include "toolkit/paint_manager.h"

#include <algorithm>
#include <utility>

#include "toolkit/accessible_window.h"

namespace SkinUI {

CPaintManager::CPaintManager(CProcessSettings& settings) : settings_(settings) {}

CPaintManager::~CPaintManager() {
  // Unregistered first, so the settings no longer call into a manager being destroyed.
  settings_.Unregister(this);
  ReleaseAccessible();
  dispatchDepth_ = 0;
  // Released at once, not deferred: nothing would run a pending release after the manager is gone.
  ReleaseTreeNow();
}

void CPaintManager::Init(HWND window) {
  window_ = window;
  // {-1, -1} matches no real client size, so the first WM_SIZE counts as a change.
  sizedTo_ = SIZE{-1, -1};
  queue_.Open(window);
  settings_.Register(this);
}

void CPaintManager::Detach() {
  settings_.Unregister(this);
  ReleaseAccessible();
  // Closed before the tree goes: queued notifications and later pushes are dropped, since nothing
  // would deliver them.
  queue_.Close();
  timers_.Forget();
  window_ = nullptr;
  // May only set releasePending_ when called while a message of this window is being handled.
  ReleaseTree();
}

void CPaintManager::AttachRoot(std::unique_ptr<CControl> root) {
  // Any old tree goes at once, and with it the focus, hot, pushed and default button pointers.
  ReleaseTreeNow();
  root_ = std::move(root);
  // The accessible child list is rebuilt later for the new tree.
  accListed_ = false;
  accChildren_.clear();
  if (root_) root_->SetManager(this, nullptr, true);
  NeedUpdate();
}

CControl* CPaintManager::FindControl(const std::wstring& name) const {
  // An empty name never matches, even a control with an empty name.
  if (!root_ || name.empty()) return nullptr;
  return root_->FindByName(name);
}

CControl* CPaintManager::FindControlAt(POINT pt) const { return root_ ? root_->FindAt(pt) : nullptr; }

void CPaintManager::AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic,
                            bool isDefault) {
  fonts_.AddFont(id, face, size, bold, underline, italic, isDefault);
}

const FontInfo& CPaintManager::GetFontInfo(int id) const { return fonts_.GetFontInfo(id); }

HFONT CPaintManager::GetFont(int id) const { return fonts_.GetFontInfo(id).handle.get(); }

SIZE CPaintManager::MeasureText(int fontId, const std::wstring& text) const { return fonts_.MeasureText(fontId, text); }

std::vector<std::wstring> CPaintManager::BreakLines(int fontId, const std::wstring& text, int width) const {
  return fonts_.BreakLines(fontId, text, width);
}

void CPaintManager::DrawString(CSurface& surface, const RECT& clip, const std::wstring& text, const RECT& rc,
                               int fontId, HAlign halign, VAlign valign, bool multiline, bool endEllipsis,
                               uint32_t argb) {
  fonts_.DrawString(surface, clip, text, rc, fontId, halign, valign, multiline, endEllipsis, argb);
}

std::shared_ptr<const CImage> CPaintManager::GetImage(const std::wstring& file, bool hasMask, uint32_t mask) {
  return images_.Get(file, hasMask, mask);
}

bool CPaintManager::DrawImage(CSurface& surface, const ImageDesc& desc, const RECT& control, const RECT& clip) {
  std::shared_ptr<const CImage> img = GetImage(desc.file, desc.hasMask, desc.mask);
  if (!img) return false;
  // Fast path: at 96 DPI an image whose pixels equal its logical size needs no conversion.
  if (dpi_ == 96 && img->logicalWidth == img->width && img->logicalHeight == img->height) {
    Canvas::DrawImage(surface, *img, desc, control, clip);
    return true;
  }
  // The string's places in the control are skin pixels; its parts of the
  // image are pixels of the 1x image, found in the scaled one by its ratio.
  ImageDesc scaled = desc;
  // Example: at 144 DPI a dest offset of 10 becomes MulDiv(10, 144, 96) = 15.
  scaled.dest = Scale(desc.dest);
  auto inImage = [&](long v, int size, int logical) {
    // Example: an image 150 pixels wide with logicalWidth 100 maps source left 20 to MulDiv(20,
    // 150, 100) = 30; a logical size of 0 leaves the value as it is.
    return logical > 0 ? static_cast<long>(::MulDiv(static_cast<int>(v), size, logical)) : v;
  };
  auto imageRect = [&](const RECT& r) {
    return RECT{inImage(r.left, img->width, img->logicalWidth), inImage(r.top, img->height, img->logicalHeight),
                inImage(r.right, img->width, img->logicalWidth), inImage(r.bottom, img->height, img->logicalHeight)};
  };
  scaled.source = imageRect(desc.source);
  scaled.corner = imageRect(desc.corner);
  Canvas::DrawImage(surface, *img, scaled, control, clip);
  return true;
}

void CPaintManager::SetDpi(int dpi) {
  // Values outside 48..960, 0 among them, fall back to 96.
  if (dpi < 48 || dpi > 960) dpi = 96;
  // An unchanged DPI returns before any control is told or the tree laid out again.
  if (dpi == dpi_) return;
  dpi_ = dpi;
  fonts_.SetDpi(dpi);
  images_.SetDpi(dpi);
  if (root_) ForEachControl(root_.get(), [](CControl* c) { c->DpiChanged(); });
  ApplyRegion();
  NeedUpdate();
}

void CPaintManager::AddNotifier(INotifyListener* listener) {
  if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void CPaintManager::RemoveNotifier(INotifyListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CPaintManager::SendNotify(CControl* sender, const std::wstring& type, WPARAM wParam, LPARAM lParam, bool async) {
  TNotify msg;
  msg.type = type;
  msg.sender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.timestamp = ::GetTickCount();
  // Only a synchronous notification gets the cursor position in client coordinates; a queued one
  // keeps ptMouse at 0,0.
  if (!async) {
    if (window_ != nullptr) {
      ::GetCursorPos(&msg.ptMouse);
      ::ScreenToClient(window_, &msg.ptMouse);
    }
    DeliverNotify(msg);
    return;
  }
  // From any thread. Once the window is gone nothing would deliver them:
  // they are dropped.
  queue_.Push(std::move(msg));
}

size_t CPaintManager::PendingNotifications() { return queue_.Pending(); }

void CPaintManager::DeliverQueued() {
  queue_.Deliver([this](TNotify& msg) { DeliverNotify(msg); });
}

void CPaintManager::DeliverNotify(TNotify& msg) {
  // Copied so a listener may add or remove listeners during Notify; one removed meanwhile is
  // skipped, and one added is not called for this notification.
  const std::vector<INotifyListener*> listeners = listeners_;
  for (INotifyListener* l : listeners) {
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
    l->Notify(msg);
  }
}

void CPaintManager::AddPreMessageFilter(IMessageFilter* filter) {
  if (filter != nullptr && std::find(preFilters_.begin(), preFilters_.end(), filter) == preFilters_.end()) {
    preFilters_.push_back(filter);
  }
}

void CPaintManager::RemovePreMessageFilter(IMessageFilter* filter) {
  preFilters_.erase(std::remove(preFilters_.begin(), preFilters_.end(), filter), preFilters_.end());
}

bool CPaintManager::SetTimer(CControl* control, UINT id, UINT elapse) {
  return timers_.Set(window_, control, id, elapse);
}

bool CPaintManager::KillTimer(CControl* control, UINT id) { return timers_.Kill(window_, control, id); }

void CPaintManager::KillTimers(CControl* control) { timers_.KillAll(window_, control); }

bool CPaintManager::HasTimer(const CControl* control, UINT id) const { return timers_.Has(control, id); }

void CPaintManager::ReleaseTree() {
  // Inside a dispatch, controls of the tree may still be on the stack, so the release waits until
  // the handling ends.
  if (dispatchDepth_ > 0) {
    releasePending_ = true;
    return;
  }
  ReleaseTreeNow();
}

void CPaintManager::ReleaseTreeNow() {
  releasePending_ = false;
  // Controls reap themselves as they go; they must still find this manager.
  std::unique_ptr<CControl> root = std::move(root_);
  root.reset();
  // Cleared after destruction, since these may point into the old tree.
  focus_ = hot_ = pushed_ = defaultButton_ = nullptr;
  accChildren_.clear();
  accShown_.clear();
  accListed_ = false;
}

}  // namespace SkinUI
