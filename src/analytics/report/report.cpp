/*
 * Implements the report functions over the tracker library: a process-wide session pointer,
 * guarded by a mutex, decides whether analytics are on, and each report builds one tracker event
 * (task, click or view). The event's A/B context comes from the "AB" entry of its properties.
 * Tracker creation, release and each event send run inside Guarded, which logs and swallows
 * exceptions. Reports fetch the current tracker on each call. The failure-reason builders format
 * fixed-size texts from a code, a message and checks on the download target.
 */
#include "analytics/report/report.h"

#include <objbase.h>
#include <shlwapi.h>

#include <climits>
#include <cmath>
#include <cwchar>
#include <mutex>

#include "analytics/tracker/tracker.h"
#include "analytics/tracker/zt_exception.h"
#include "config/install_config.h"
#include "utils/disk_space.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/network.h"
#include "utils/text.h"

using namespace zelto::analytics;

namespace {

// Each reason is formatted with _TRUNCATE, so at most 199 characters are kept before the
// terminator.
constexpr size_t kReasonChars = 200;  // buffer size, terminator included
// Kind numbers handed to setABProperty, one for each event type.
constexpr int kKindClick = 3, kKindView = 4, kKindTask = 7;

std::string Utf8(const std::wstring& text) { return Utils::WideToNarrow(text, CP_UTF8); }

// The session the reports take their configuration from. Reports come
// from any thread; the session ends on the one that made it.
std::mutex sessionLock;
// Set by the session constructor and cleared by its destructor, both under sessionLock;
// ActiveTracker reads it under the same lock.
const CAnalyticsSession* session = nullptr;

// The tracker when a session has analytics on and a tracker exists.
std::shared_ptr<AnalyticsTrackerWrapper> ActiveTracker() {
  {
    const std::lock_guard<std::mutex> lock(sessionLock);
    // Enabled reads the configuration on every report, so switching analytics off mid-run stops
    // the reports; the lock is released before currentTracker is asked.
    if (!session || !session->Enabled()) return nullptr;
  }
  return currentTracker();
}

// A missing "AB" entry, or a label isValidABValue rejects, gives an empty context, and the event
// is still sent.
ZtContextProperties LabelledContext(const ReportProperties& extra, int kind) {
  ZtContextProperties context;
  const auto ab = extra.find(L"AB");
  if (ab == extra.end()) return context;
  const std::string value = Utf8(ab->second);
  try {
    if (ZtContextProperties::isValidABValue(value)) context.setABProperty(value, {kind});
  } catch (const ZtException& e) {
    // A label breaking the rule must not take the installer down; the event
    // goes without it.
    DEBUG_LOG_LINE(L"invalid A/B label '%s': %s", ab->second.c_str(), Utils::NarrowToWide(e.what(), CP_UTF8).c_str());
  }
  return context;
}

// Runs a report; nothing that goes wrong inside reaches the caller.
template <typename Report>
void Guarded(const wchar_t* what, Report report) {
  try {
    report();
  } catch (const std::exception& e) {
    DEBUG_LOG_LINE(L"%s dropped: %s", what, Utils::NarrowToWide(e.what(), CP_ACP).c_str());
  } catch (...) {
    DEBUG_LOG_LINE(L"%s dropped", what);
  }
}

// Clamps to long so %ld always gets an in-range value: NaN and infinities give 0, 1e20 gives
// LONG_MAX, -1e20 gives LONG_MIN, and 12.9 truncates to 12.
long CodeOf(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= static_cast<double>(LONG_MAX)) return LONG_MAX;
  if (value <= static_cast<double>(LONG_MIN)) return LONG_MIN;
  return static_cast<long>(value);
}

}  // namespace

CAnalyticsSession::CAnalyticsSession(const CInstallConfig& config) : config_(config) {
  {
    const std::lock_guard<std::mutex> lock(sessionLock);
    // Registered even when analytics are off, so reports ask Enabled rather than relying on the
    // pointer's presence.
    session = this;
  }
  // With analytics off at the start, no tracker is created here.
  if (!config.IsEnableAppAnalytics) return;
  Guarded(L"InitAnalytics", [&config] {
    ZtTrackerCreateInfo info;
    info.appName = Utf8(config.AppId + config.DlAppNameSuffix);
    info.appVersion = Utf8(config.AppVersion);
    info.appStore = Utf8(config.ExeName);
    info.dlAppId = Utf8(config.AppId);
    info.dlAppVersion = Utf8(config.DlAppVersion);
    info.edition = ZtEdition::china;
    info.proxy = config.Proxy;
    createTracker(info);
  });
}

CAnalyticsSession::~CAnalyticsSession() {
  {
    const std::lock_guard<std::mutex> lock(sessionLock);
    // Clears only its own registration, leaving any other session's in place.
    if (session == this) session = nullptr;
  }
  if (config_.IsEnableAppAnalytics) Guarded(L"ReleaseAnalytics", [] { releaseTracker(); });
}

bool CAnalyticsSession::Enabled() const { return config_.IsEnableAppAnalytics; }

void ReportTask(const std::wstring& taskName, float elapsedSeconds, const std::wstring& reason,
                const ReportProperties& extra) {
  const auto tracker = ActiveTracker();
  if (!tracker) return;
  // The lambda uses the tracker pointer fetched above, which holds its own reference to the
  // wrapper for the whole call.
  Guarded(L"ReportTask", [&] {
    ZtEventTask task;
    task.name = Utf8(taskName);
    task.reason = Utf8(reason);
    task.elapsed = elapsedSeconds;
    // Every task is sent with result Success, failure reports included; the failure is carried by
    // the task name and reason.
    task.result = ZtResult::Success;
    tracker->trackTask(task, LabelledContext(extra, kKindTask));
  });
}

void ReportClick(const std::wstring& buttonText, const ReportProperties& extra) {
  const auto tracker = ActiveTracker();
  if (!tracker) return;
  Guarded(L"ReportClick", [&] {
    ZtEventClick click;
    click.name = Utf8(buttonText);
    click.clickType = ZtClickType::Button;
    tracker->trackClick(click, LabelledContext(extra, kKindClick));
  });
}

void ReportView(const ReportProperties& extra) {
  const auto tracker = ActiveTracker();
  if (!tracker) return;
  Guarded(L"ReportView", [&] {
    ZtEventView view;
    view.name = Utf8(ReportName::kInstallingView);
    tracker->trackView(view, LabelledContext(extra, kKindView));
  });
}

void ReportCrash() {
  const auto tracker = ActiveTracker();
  if (!tracker) return;
  Guarded(L"ReportCrash", [&] { tracker->trackCrash(Utf8(L"崩溃")); });
}

void ReportCurlInitFailed() { ReportTask(ReportName::kCurlInitFailed, 0, L"", {{L"AB", L"IN"}}); }

void ReportCrashExit() {
  ReportTask(ReportName::kCrashExit, 0, L"", {{L"AB", L"IN"}});
  ReportCrash();
}

void ReportSizeQueryFailed(long statusCode) {
  wchar_t reason[kReasonChars] = {};
  _snwprintf_s(reason, kReasonChars, _TRUNCATE, L"1.获取文件大小的状态码为=%ld；", statusCode);
  ReportTask(ReportName::kDownloadFailure, 0, reason, {{L"AB", L"IN"}});
}

DownloadFailureChecks CheckDownloadTarget(const std::wstring& packagePath) {
  DownloadFailureChecks checks;
  std::wstring root = packagePath;
  // PathStripToRootW works in place on a MAX_PATH buffer, so the string is padded with nulls to at
  // least that size, then cut back at the first null.
  root.resize(std::max<size_t>(root.size(), MAX_PATH));
  if (::PathStripToRootW(&root[0])) {
    root.resize(std::wcslen(root.c_str()));
    // For example, "C:\dir\pkg.exe" strips to "C:\", which already ends in a backslash and is kept
    // as is.
    if (!root.empty() && root.back() != L'\\') root += L'\\';  // a share root needs it
    Utils::HardDiskManager disk;
    // Free bytes become GiB: 5368709120 bytes gives 5.0; if the free-space check fails, freeGiB
    // stays 0.
    if (disk.CheckFreeSpace(root)) checks.freeGiB = static_cast<double>(disk.freeBytesAvailable) / (1ull << 30);
  }
  if (!packagePath.empty()) {
    ::DeleteFileW(packagePath.c_str());
    Utils::UniqueFileHandle probe(
        ::CreateFileW(packagePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Writable means a new file could be created there with write access; the handle was opened
    // with no sharing, so it is closed before the file is deleted.
    checks.writable = static_cast<bool>(probe);
    probe.reset();
    if (checks.writable) ::DeleteFileW(packagePath.c_str());
  }
  // The network list manager needs COM on this thread.
  const Utils::ComScope com;
  checks.networkWord = Utils::CheckNetwork().Word();
  return checks;
}

std::wstring DownloadFailureReason(double code, const std::wstring& message, const DownloadFailureChecks& checks) {
  wchar_t reason[kReasonChars] = {};
  // The fields are numbered in order; a long message can push the later fields past 199
  // characters, where they are cut off.
  _snwprintf_s(reason, kReasonChars, _TRUNCATE,
               L"1.code=%ld；2.msg=%ls；3.缓存磁盘容量=%.2fG；4.缓存读写权限=%ls；5.服务器连接状态code=%d",
               CodeOf(code), message.c_str(), checks.freeGiB, checks.writable ? L"可读" : L"无权限",
               static_cast<int>(checks.networkWord));
  return reason;
}

std::wstring EventFailureReason(double code, const std::wstring& message) {
  wchar_t reason[kReasonChars] = {};
  // Same code and message fields as the download reason, without the target checks.
  _snwprintf_s(reason, kReasonChars, _TRUNCATE, L":1.code=%ld；2.msg=%ls", CodeOf(code), message.c_str());
  return reason;
}
