#include "toolkit/notify_queue.h"

#include <algorithm>
#include <utility>

namespace SkinUI {

void CNotifyQueue::Open(HWND window) { target_.store(window); }

void CNotifyQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_.store(nullptr);
    queue_.clear();
    posted_ = false;
  }
  delivering_.clear();
}

void CNotifyQueue::Push(TNotify msg) {
  // Append, and post one message unless one is pending.
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_.load() == nullptr) return;
    queue_.push_back(std::move(msg));
    if (!posted_) posted_ = post = true;
  }
  if (!post) return;
  HWND target = target_.load();
  if (target != nullptr && ::PostMessageW(target, WM_SKIN_QUEUED_NOTIFY, 0, 0)) {
    posts_.fetch_add(1);
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
  }
}

void CNotifyQueue::Deliver(const std::function<void(TNotify&)>& deliver) {
  std::vector<TNotify> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
    posted_ = false;
  }
  for (TNotify& m : batch) delivering_.push_back(std::move(m));
  // A handler may run a modal loop that drains again: the outer loop keeps
  // delivering, so the order of the queue holds.
  if (deliveringActive_) return;
  deliveringActive_ = true;
  while (!delivering_.empty()) {
    TNotify m = std::move(delivering_.front());
    delivering_.pop_front();
    if (!m.type.empty()) deliver(m);
  }
  deliveringActive_ = false;
}

void CNotifyQueue::Forget(const CControl* sender) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const TNotify& m) { return m.sender == sender; }),
                 queue_.end());
  }
  // Emptied rather than removed: an outer delivery loop is walking them.
  for (TNotify& m : delivering_) {
    if (m.sender == sender) m.type.clear();
  }
}

size_t CNotifyQueue::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace SkinUI
