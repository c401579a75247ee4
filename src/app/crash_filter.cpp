#include "app/crash_filter.h"

#include <atomic>

struct CCrashReporter::Standby {
  std::function<void()> report;
  DWORD waitMs = 0;
  Utils::UniqueHandle request;  // manual reset: every later fault finds it set
  Utils::UniqueHandle done;
  std::atomic<bool> stopping{false};

  // The report once; every fault waits for it, each at most the bound.
  void ReportAndWait() {
    ::SetEvent(request.get());
    ::WaitForSingleObject(done.get(), waitMs);
  }
};

std::atomic<CCrashReporter::Standby*> CCrashReporter::active_{nullptr};

CCrashReporter::CCrashReporter(std::function<void()> report, DWORD waitMs) {
  // Everything the filter needs exists before any fault: making a thread or
  // an event while dying may need the very lock the fault left held.
  auto* standby = new Standby;
  standby->report = std::move(report);
  standby->waitMs = waitMs;
  standby->request.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  standby->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (standby->request && standby->done) {
    thread_.reset(::CreateThread(nullptr, 256 * 1024, &CCrashReporter::StandbyThread, standby,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  }
  standby_ = standby;
  if (thread_) active_.store(standby);
  ::SetUnhandledExceptionFilter(&CCrashReporter::Filter);
}

CCrashReporter::~CCrashReporter() {
  Standby* expected = standby_;
  active_.compare_exchange_strong(expected, nullptr);
  if (!thread_) {
    delete standby_;
    return;
  }
  standby_->stopping = true;
  ::SetEvent(standby_->request.get());
  // A report still under way (a fault during shutdown) gets its bound; if
  // it is still stuck after that, the thread keeps what it uses.
  const bool ended = ::WaitForSingleObject(thread_.get(), standby_->waitMs) == WAIT_OBJECT_0;
  thread_.reset();
  if (ended) delete standby_;
}

DWORD WINAPI CCrashReporter::StandbyThread(LPVOID param) {
  auto* standby = static_cast<Standby*>(param);
  ::WaitForSingleObject(standby->request.get(), INFINITE);
  if (!standby->stopping && standby->report) standby->report();
  ::SetEvent(standby->done.get());
  return 0;
}

LONG WINAPI CCrashReporter::Filter(EXCEPTION_POINTERS*) {
  Standby* standby = active_.load();
  if (standby != nullptr) standby->ReportAndWait();
  return EXCEPTION_CONTINUE_SEARCH;
}
