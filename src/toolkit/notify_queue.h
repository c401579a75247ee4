#pragma once
// Notifications queued from any thread and delivered later, in order, on
// the UI thread: one private message is posted to the window for each
// batch.

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "toolkit/notify.h"

namespace SkinUI {

// Queued notifications are handed to the UI thread with this message.
constexpr UINT WM_SKIN_QUEUED_NOTIFY = WM_APP + 1;

class CNotifyQueue {
 public:
  // Posts go to this window from now on.
  void Open(HWND window);
  // The window is going away: nothing would deliver what is queued, so it
  // is dropped, and so is whatever comes later.
  void Close();

  // From any thread.
  void Push(TNotify msg);
  // On the UI thread, when the private message arrives.
  void Deliver(const std::function<void(TNotify&)>& deliver);
  // The sender goes away: its notifications are not delivered.
  void Forget(const CControl* sender);

  int Posts() const { return posts_.load(); }
  size_t Pending();

 private:
  std::atomic<HWND> target_{nullptr};  // read by worker threads
  std::mutex mutex_;
  std::vector<TNotify> queue_;  // guarded by mutex_
  bool posted_ = false;         // guarded by mutex_
  std::atomic<int> posts_{0};
  // UI thread only.
  std::deque<TNotify> delivering_;
  bool deliveringActive_ = false;
};

}  // namespace SkinUI
