#include "download/win_downloader.h"

#include <objbase.h>

#include "download/download_events.h"
#include "download/download_util.h"
#include "download/package_gate.h"
#include "utils/digest.h"
#include "utils/handle.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/text.h"

using namespace InstallEventCode;

namespace {

const wchar_t kRedirectsText[] = L"URLDownloadToFile重定向次数过多";
const wchar_t kStalledText[] = L"URLDownloadToFile下载无响应";
const wchar_t kTooLongText[] = L"URLDownloadToFile文件超出长度";
const wchar_t kNoLengthText[] = L"URLDownloadToFile文件长度未知";
constexpr DWORD kWatchIntervalMs = 200;

}  // namespace

CWinDownloader::CWinDownloader(InstallEventCallback callback, const std::wstring& url, const std::wstring& savePath,
                               bool checkUrlDigest, int64_t expectedLength)
    : callback_(std::move(callback)),
      savePath_(savePath),
      url_(url),
      checkUrlDigest_(checkUrlDigest),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_(this, L"ABDEF", [this](void*) { dlThreadFun(); }) {
  bindCallback_.SetExpectedLength(expectedLength);
}

CWinDownloader::~CWinDownloader() {
  bindCallback_.Abort();
  if (stopEvent_) ::SetEvent(stopEvent_.get());
  thread_.Join();
  package_.Take();
}

void CWinDownloader::Start() {
  // The run thread reads the callback copy; it is given once, before the
  // thread starts.
  if (started_) return;
  started_ = true;
  bindCallback_.SetCallback(callback_);
  thread_.Resume();
}

void CWinDownloader::Send(int32_t code, double value, const std::wstring& text) {
  if (!bindCallback_.Aborted() && callback_) callback_(code, value, text);
}

unsigned CWinDownloader::idleBoundMs() const {
  if (!bindCallback_.RequestSent()) return kConnectMs;
  return bindCallback_.BodyStarted() ? patience_.silenceMs : patience_.firstByteMs;
}

void CWinDownloader::watchFun(HANDLE runEnded) {
  HANDLE events[3] = {runEnded};
  DWORD count = 1;
  if (stopEvent_) events[count++] = stopEvent_.get();
  if (bindCallback_.RefusedEvent()) events[count++] = bindCallback_.RefusedEvent();
  for (;;) {
    const DWORD woke = ::WaitForMultipleObjects(count, events, FALSE, kWatchIntervalMs);
    if (woke == WAIT_OBJECT_0) return;
    const bool stopping = stopEvent_ && woke == WAIT_OBJECT_0 + 1;
    if (stopping || bindCallback_.Aborted() || bindCallback_.Stopped() != CBindCallback::Stop::kNone) {
      bindCallback_.AbortBinding();
    } else {
      bindCallback_.WatchBody();
      if (bindCallback_.IdleMs() > idleBoundMs()) bindCallback_.StopBinding(CBindCallback::Stop::kStalled);
    }
  }
}

void CWinDownloader::dlThreadFun() {
  using Download::Source;
  const Utils::ComScope com;
  packageRefused_ = false;
  const InstallEventCallback send = [this](int32_t code, double value, const std::wstring& text) {
    Send(code, value, text);
  };
  Send(DL_CODE_START, 1.0, L"");
  if (savePath_.empty()) {
    Download::ReportFailure(Source::kSystem, Download::Result::Of(Download::Failure::kNoPath), false, send);
    return;
  }
  const std::wstring url = Download::IsFileUrl(url_) ? url_ : Utils::UrlEncode(url_);

  // The service has no stall limit of its own and cannot be stopped from
  // its callbacks while no data arrives: a watcher stops the binding.
  Utils::UniqueHandle runEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Utils::Thread watcher(runEnded.get(), L"ABDEF", [this](void* event) { watchFun(static_cast<HANDLE>(event)); });
  watcher.Resume();

  for (int attempt = 1; attempt <= kAttempts && !bindCallback_.Aborted(); ++attempt) {
    bindCallback_.BeginAttempt(url);
    HRESULT hr = ::URLDownloadToFileW(nullptr, url.c_str(), savePath_.c_str(), 0, &bindCallback_);
    bindCallback_.ForgetCacheCopy();
    // A binding stopped by the callback is no success, whatever the service says.
    if (SUCCEEDED(hr) && bindCallback_.Stopped() != CBindCallback::Stop::kNone) hr = E_ABORT;
    // The service writes the file by its path; from here on it is held, so
    // what is checked now is what will run.
    std::unique_ptr<Utils::HeldFile> package;
    if (SUCCEEDED(hr)) {
      DWORD error = 0;
      package = Utils::HeldFile::OpenForReading(savePath_, &error);
      if (!package) hr = HRESULT_FROM_WIN32(error);
    }
    if (SUCCEEDED(hr)) hr = bindCallback_.CheckAnswer(savePath_);
    if (SUCCEEDED(hr)) {
      // Standing in for a curl downloader it checks what they would; it
      // never fetches again for a digest: another attempt would get the same bytes.
      Download::PackageDemand demand;
      if (checkUrlDigest_) demand.digest = Utils::Md5FromUrl(Utils::WideToNarrow(bindCallback_.FinalUrl(), CP_UTF8));
      Download::PackageDecision decision = Download::JudgePackage(std::move(package), savePath_, demand, publisher_);
      if (checkUrlDigest_ && !decision.digestNamed)
        DEBUG_LOG_LINE(L"no digest in the final URL %s",
                       Utils::UrlWithoutCredentials(bindCallback_.FinalUrl()).c_str());
      packageRefused_ = decision.Refused();
      package_.Put(std::move(decision.package));
      Download::ReportPackage(Source::kSystem, decision, send);
      break;
    }
    // Whatever the service left there (an error page, a cut body) is no package.
    Download::DiscardPackage(package, savePath_);
    if (bindCallback_.RedirectRefused()) {
      // Another attempt would be sent to the same place.
      packageRefused_ = true;
      Send(DL_CODE_NOTICE, 0.0, Download::kProtocolRefusedText);
      Send(DL_CODE_FAIL, static_cast<double>(static_cast<int32_t>(INET_E_REDIRECT_FAILED)),
           Download::EndText(Source::kSystem));
      break;
    }
    const CBindCallback::Stop stopped = bindCallback_.Stopped();
    const wchar_t* notice = nullptr;
    switch (stopped) {
      case CBindCallback::Stop::kRedirects:
        hr = INET_E_REDIRECT_FAILED;
        notice = kRedirectsText;
        DEBUG_LOG_LINE(L"more than %d redirects from %s", CBindCallback::kMaxRedirects, url.c_str());
        break;
      case CBindCallback::Stop::kStalled:
        hr = INET_E_CONNECTION_TIMEOUT;
        notice = kStalledText;
        DEBUG_LOG_LINE(L"no sign of life for %u ms, attempt %d: %s", idleBoundMs(), attempt,
                       bindCallback_.FinalUrl().c_str());
        break;
      case CBindCallback::Stop::kTooLong:
        hr = INET_E_DOWNLOAD_FAILURE;
        notice = kTooLongText;
        DEBUG_LOG_LINE(L"the body of %s grows beyond its length", bindCallback_.FinalUrl().c_str());
        break;
      case CBindCallback::Stop::kNoLength:
        hr = INET_E_DOWNLOAD_FAILURE;
        notice = kNoLengthText;
        DEBUG_LOG_LINE(L"the answer of %s announces no length", bindCallback_.FinalUrl().c_str());
        break;
      case CBindCallback::Stop::kNone:
        DEBUG_LOG_LINE(L"URLDownloadToFile attempt %d: 0x%08lx", attempt, static_cast<unsigned long>(hr));
        break;
    }
    // The same server would loop or send without end again.
    const bool giveUp = stopped == CBindCallback::Stop::kRedirects || stopped == CBindCallback::Stop::kTooLong ||
                        stopped == CBindCallback::Stop::kNoLength;
    if (!giveUp && Download::WaitStop(stopEvent_.get(), kPauseMs)) break;
    if (giveUp || attempt == kAttempts) {
      if (notice) Send(DL_CODE_NOTICE, 0.0, notice);
      Send(DL_CODE_FAIL, static_cast<double>(static_cast<int32_t>(hr)), Download::EndText(Source::kSystem));
      break;
    }
  }
  ::SetEvent(runEnded.get());
  watcher.Join();
  bindCallback_.ForgetCacheCopy();
}
