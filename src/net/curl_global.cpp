/*
 * Runs curl's global initialisation once, on a worker thread or inline, and lets curl users wait
 * for it. The constructor fills a State and publishes it through a static atomic pointer; Start,
 * Wait and Settle act on the published state and return at once without one. Start launches the
 * work, Wait blocks on the event until it ends, Settle reports a failure once, and the destructor
 * waits, unpublishes and cleans up.
 */
#include <curl/curl.h>

#include "net/curl_global.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "utils/handle.h"
#include "utils/log.h"
#include "utils/thread.h"

struct CCurlGlobal::State {
  CCurlGlobal::Init init;
  std::function<void()> onFailure;
  Utils::UniqueHandle done;  // manual-reset, set once the initialisation ended
  int result = CURLE_FAILED_INIT;
  std::once_flag started;
  std::atomic<bool> begun{false};  // set once the initialisation ran or runs
  std::once_flag settled;
  std::unique_ptr<Utils::Thread> thread;
};

// The worker and the waiters read it.
std::atomic<CCurlGlobal::State*> CCurlGlobal::published_{nullptr};

CCurlGlobal::CCurlGlobal(std::function<void()> onFailure, Init init) : state_(std::make_unique<State>()) {
  state_->init = init ? std::move(init) : [] { return static_cast<int>(curl_global_init(CURL_GLOBAL_ALL)); };
  state_->onFailure = std::move(onFailure);
  state_->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  published_.store(state_.get());
}

void CCurlGlobal::Start() {
  State* s = published_.load();
  if (!s) return;
  // call_once lets a single caller create the thread; concurrent callers block until begun is set.
  std::call_once(s->started, [s] {
    s->thread = std::make_unique<Utils::Thread>(nullptr, L"CurlInit", [s](void*) {
      s->result = s->init();
      ::SetEvent(s->done.get());
    });
    // Without an event or a thread nothing could be waited for: run it here.
    if (!s->done || !s->thread->Resume()) {
      s->thread.reset();
      s->result = s->init();
      if (s->done) ::SetEvent(s->done.get());
    }
    s->begun = true;
  });
}

bool CCurlGlobal::Wait() {
  State* s = published_.load();
  if (!s) return true;
  Start();
  // With no event, Start ran init inline under call_once, so result is already set here.
  if (s->done) ::WaitForSingleObject(s->done.get(), INFINITE);
  return s->result == CURLE_OK;
}

void CCurlGlobal::Settle() {
  State* s = published_.load();
  if (!s || Wait()) return;
  std::call_once(s->settled, [s] {
    DEBUG_LOG_LINE(L"curl_global_init failed: %d", s->result);
    if (s->onFailure) s->onFailure();
  });
}

CCurlGlobal::~CCurlGlobal() {
  // Checking begun first keeps Wait from starting an initialisation that was never asked for.
  const bool ready = state_->begun && Wait();
  state_->thread.reset();
  published_.store(nullptr);
  if (ready) curl_global_cleanup();
}
