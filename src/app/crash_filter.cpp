#include "app/crash_filter.h"

#include <system_error>

struct CCrashReporter::Standby {
  std::function<void()> report;
  DWORD waitMs = 0;
  Utils::UniqueHandle request;  // manual reset: every later fault finds it set
  Utils::UniqueHandle done;     // manual reset, set once the thread is through
  std::atomic<bool> stopping{false};

  // The standby thread: the report once, unless the reporter ends first.
  void Run() {
    ::WaitForSingleObject(request.get(), INFINITE);
    if (!stopping && report) report();
    ::SetEvent(done.get());
  }
  // The report once; every fault waits for it, each at most the bound.
  void ReportAndWait() {
    ::SetEvent(request.get());
    ::WaitForSingleObject(done.get(), waitMs);
  }
};

std::atomic<CCrashReporter::Standby*> CCrashReporter::active_{nullptr};

CCrashReporter::CCrashReporter(std::function<void()> report, DWORD waitMs) : standby_(std::make_shared<Standby>()) {
  // Everything the filter needs exists before any fault: making a thread or
  // an event while dying may need the very lock the fault left held.
  standby_->report = std::move(report);
  standby_->waitMs = waitMs;
  standby_->request.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  standby_->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (standby_->request && standby_->done) {
    try {
      thread_ = std::thread([standby = standby_] { standby->Run(); });
    } catch (const std::system_error&) {
      // No thread, no report: the system's own handling still runs.
    }
  }
  if (thread_.joinable()) active_.store(standby_.get());
  ::SetUnhandledExceptionFilter(&CCrashReporter::Filter);
}

CCrashReporter::~CCrashReporter() {
  Standby* expected = standby_.get();
  active_.compare_exchange_strong(expected, nullptr);
  if (!thread_.joinable()) return;
  standby_->stopping = true;
  ::SetEvent(standby_->request.get());
  // A report still under way (a fault during shutdown) gets its bound; a
  // thread still stuck after that runs on alone with its share.
  if (::WaitForSingleObject(standby_->done.get(), standby_->waitMs) == WAIT_OBJECT_0) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

LONG WINAPI CCrashReporter::Filter(EXCEPTION_POINTERS*) {
  Standby* standby = active_.load();
  if (standby != nullptr) standby->ReportAndWait();
  return EXCEPTION_CONTINUE_SEARCH;
}
