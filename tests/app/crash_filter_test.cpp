// The crash reporter's standby: the report runs once, on a thread of its
// own, however many faults ask for it; and a report still stuck when the
// reporter ends keeps what it uses until it is through, then lets it go.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/crash_filter.h"
#include "utils/handle.h"

namespace {

// Bounds for a report that returns at once: generous, as a bound must never
// cut a slow success short.
constexpr DWORD kPatientMs = 30000;

Utils::UniqueHandle NewEvent() { return Utils::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(CrashReporter, ReportsOnceOnItsOwnThreadHoweverManyFaults) {
  std::atomic<int> reports{0};
  std::atomic<DWORD> reportThread{0};
  {
    const CCrashReporter reporter(
        [&] {
          ++reports;
          reportThread = ::GetCurrentThreadId();
        },
        kPatientMs);
    EXPECT_EQ(reports, 0);
    for (int fault = 0; fault < 2; ++fault) {
      EXPECT_EQ(CCrashReporter::Filter(nullptr), EXCEPTION_CONTINUE_SEARCH);
      EXPECT_EQ(reports, 1) << fault;
    }
    EXPECT_NE(reportThread, ::GetCurrentThreadId());
  }
  // Gone, it reports nothing more.
  EXPECT_EQ(CCrashReporter::Filter(nullptr), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(reports, 1);

  {
    const CCrashReporter quiet([&] { ++reports; }, kPatientMs);
  }
  EXPECT_EQ(reports, 1) << "a reporter without a fault reports nothing";
}

// Signals when the last copy of the report, and with it the reporter's
// state, is gone.
struct LastCopy {
  explicit LastCopy(HANDLE event) : gone(event) {}
  ~LastCopy() { ::SetEvent(gone); }
  HANDLE gone;
};

TEST(CrashReporter, AReportStuckAtTheEndKeepsItsStateUntilItIsThrough) {
  const Utils::UniqueHandle entered = NewEvent(), release = NewEvent(), gone = NewEvent();
  {
    auto copy = std::make_shared<LastCopy>(gone.get());
    const CCrashReporter reporter(
        [copy, &entered, &release] {
          ::SetEvent(entered.get());
          ::WaitForSingleObject(release.get(), INFINITE);
        },
        200);
    copy.reset();
    // The fault waits only for the bound.
    EXPECT_EQ(CCrashReporter::Filter(nullptr), EXCEPTION_CONTINUE_SEARCH);
    ASSERT_EQ(::WaitForSingleObject(entered.get(), kPatientMs), WAIT_OBJECT_0);
  }
  // The reporter ended; the report it started did not.
  EXPECT_EQ(::WaitForSingleObject(gone.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::SetEvent(release.get());
  EXPECT_EQ(::WaitForSingleObject(gone.get(), kPatientMs), WAIT_OBJECT_0);
}

}  // namespace
