#pragma once
// The bind-status callback given to the system's URL download service: it
// turns the service's progress into 1002 events, stops a binding on request,
// and remembers the HTTP answer so that an error page or a body cut short
// (which the service may still report as a success) is not taken for the
// package, nor a download that began over HTTPS and was redirected to plain
// HTTP. It asks for no cache copy, and since the service may keep one
// anyway (Wine's always does: it downloads into the cache and copies from
// there), it watches that copy grow and removes it after each attempt. It
// lives inside its downloader: no reference counting.

// winsock2.h ahead of windows.h, as the curl users of the download headers need it.
#include <winsock2.h>

#include <windows.h>

#include <urlmon.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "events/install_event.h"
#include "utils/handle.h"

class CBindCallback : public IBindStatusCallbackEx, public IHttpNegotiate {
 public:
  // As many redirects as curl is allowed: the service itself follows a loop
  // for ever.
  static constexpr int kMaxRedirects = 10;
  // A body without an announced length may not grow beyond this: a server
  // sending without end would otherwise fill the drive.
  static constexpr int64_t kMaxUnannouncedBytes = 1024LL * 1024 * 1024;

  // Why the callback stopped the last binding itself.
  // kNoLength: a body whose answer announces no length (refused before it
  // flows).
  enum class Stop { kNone, kRedirects, kStalled, kTooLong, kNoLength };

  CBindCallback();
  virtual ~CBindCallback();
  CBindCallback(const CBindCallback&) = delete;
  CBindCallback& operator=(const CBindCallback&) = delete;

  void SetCallback(InstallEventCallback callback) { callback_ = std::move(callback); }
  // From any thread: every later progress call fails with E_ABORT, and a
  // running binding is told to stop.
  void Abort();
  bool Aborted() const { return abort_; }

  // Before each download attempt, with the URL it starts from.
  void BeginAttempt(const std::wstring& url);
  // After the service reported success: S_OK when the answer was a success
  // and the file has the announced length; otherwise the failure (an HTTP
  // status as HRESULT of FACILITY_HTTP, INET_E_DOWNLOAD_FAILURE for a short
  // or long body, INET_E_REDIRECT_FAILED after a refused redirect).
  HRESULT CheckAnswer(const std::wstring& savePath) const;
  // The last attempt was redirected from HTTPS to plain HTTP, or to anything
  // but http and https, and stopped there.
  bool RedirectRefused() const { return redirectRefused_; }
  // The URL the last attempt's answer came from, after the redirects the
  // service followed; the attempt's own URL while nothing else is known.
  const std::wstring& FinalUrl() const { return finalUrl_; }
  // Milliseconds since the running binding last showed a sign of life; 0
  // while no binding runs.
  DWORD IdleMs() const;
  // From the watcher, a few times a second: the bytes in the service's copy
  // of the body. Growth is a sign of life; a body beyond its limit stops the
  // binding (kTooLong). The service may read a fast body in one loop without
  // a callback until it pauses, so the callbacks alone see its length late.
  void WatchBody();
  // After each attempt and at the end of the run: the service's cache copy
  // of the body (entry and file) is removed, whatever the attempt's
  // outcome; a file the service still holds is emptied and deleted at a
  // later call. On the download thread.
  void ForgetCacheCopy();
  // The running attempt has sent a request: connecting is over.
  bool RequestSent() const { return requestSent_; }
  // The answer to the last request has begun to bring its body.
  bool BodyStarted() const { return bodyStarted_; }
  // Tells the running binding, if any, to stop. From any thread.
  void AbortBinding();
  // Stops the running binding for reason; the first reason of an attempt
  // is kept. From any thread.
  void StopBinding(Stop reason);
  Stop Stopped() const { return static_cast<Stop>(stopped_.load()); }
  // Set when the callback refuses to go on: whoever stops bindings should
  // look now (a redirect loop makes hundreds of requests a second).
  HANDLE RefusedEvent() const { return refused_.get(); }
  // The length the body may have when the answer announces none; 0 for
  // kMaxUnannouncedBytes. Set before the first attempt.
  void SetExpectedLength(int64_t bytes) { expectedLength_ = bytes; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
  ULONG STDMETHODCALLTYPE Release() override { return 0; }
  // IBindStatusCallback
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) override;
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) override;
  // IBindStatusCallbackEx
  HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* bindFlags, BINDINFO* bindInfo, DWORD* bindFlags2,
                                          DWORD* reserved) override;
  // IHttpNegotiate: the service's way of showing the HTTP answer.
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                 LPWSTR* additionalHeaders) override;
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD responseCode, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                       LPWSTR* additionalHeaders) override;

 private:
  void Touch() { lastActivity_ = ::GetTickCount(); }

  InstallEventCallback callback_;
  std::atomic<bool> abort_{false};
  mutable std::mutex bindingMutex_;
  Utils::ComPtr<IBinding> binding_;  // held from start to stop of a binding
  std::atomic<DWORD> lastActivity_{0};
  std::atomic<bool> requestSent_{false};
  std::atomic<bool> bodyStarted_{false};
  // Written and read on the download thread.
  DWORD status_ = 0;                        // 0 until an HTTP answer was seen
  std::atomic<int64_t> contentLength_{-1};  // -1 when not announced (or encoded); read by the watcher
  bool startedHttps_ = false;
  std::wstring finalUrl_;
  std::atomic<bool> redirectRefused_{false};
  std::atomic<int> stopped_{0};  // a Stop
  Utils::UniqueHandle refused_;  // auto-reset
  int redirects_ = 0;
  int requests_ = 0;
  int64_t expectedLength_ = 0;
  // The service's cache copy of the running attempt's body, as the service
  // named it; the watcher reads it.
  mutable std::mutex cacheMutex_;
  std::wstring cacheFile_;
  std::wstring cacheUrl_;  // the URL its entry is kept under
  std::atomic<int64_t> cacheBytesSeen_{0};
  void NoteCacheFile(const std::wstring& path);
  std::vector<std::wstring> strayCacheFiles_;  // download thread
  // Records reason (unless one is recorded already); the watcher then stops
  // the binding, which cannot be stopped from inside its own callbacks.
  void Refuse(Stop reason);
  int64_t BodyLimit(ULONG progressMax) const;
  // A request or redirect to url would leave http and https, or HTTPS for
  // plain HTTP: remembered, and refused.
  bool RefusesRedirect(LPCWSTR url);
  // An option of the running binding's request as text (the URL its answer
  // came from, the file of its cache copy); empty when unknown.
  std::wstring BindingOption(DWORD option) const;
};
