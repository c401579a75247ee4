#pragma once
// The last-chance crash report. The report goes through the analytics layer,
// which takes locks and sends over the network; a fault inside one of those
// locks, or a collector that does not answer, must not keep the dying
// process alive. So the report runs on a thread that stands by from start-up,
// and the filter waits for it only for a bounded time.

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "utils/handle.h"

class CCrashReporter {
 public:
  static constexpr DWORD kDefaultWaitMs = 3000;

  // Starts the standby thread and installs the process's top-level
  // exception filter. One reporter at a time; the filter does nothing
  // once it is gone.
  explicit CCrashReporter(std::function<void()> report, DWORD waitMs = kDefaultWaitMs);
  // Stops the standby thread (a report under way is waited for, bounded).
  ~CCrashReporter();
  CCrashReporter(const CCrashReporter&) = delete;
  CCrashReporter& operator=(const CCrashReporter&) = delete;

  // The unhandled-exception filter: asks for the report, waits at most the
  // bound, and always lets the system's own handling go on.
  static LONG WINAPI Filter(EXCEPTION_POINTERS* exception);

 private:
  struct Standby;
  static std::atomic<Standby*> active_;  // what the filter reports through

  // Shared with the standby thread: a report still stuck when the reporter
  // ends keeps what it uses.
  std::shared_ptr<Standby> standby_;
  std::thread thread_;
};
