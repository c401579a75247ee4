#include "download/bind_callback.h"

#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "download/download_util.h"
#include "utils/log.h"

namespace {

// The value of a header in a CR LF separated block, or empty.
std::wstring HeaderValue(const std::wstring& headers, const std::wstring& name) {
  size_t lineStart = 0;
  while (lineStart < headers.size()) {
    size_t lineEnd = headers.find(L"\r\n", lineStart);
    if (lineEnd == std::wstring::npos) lineEnd = headers.size();
    const std::wstring line = headers.substr(lineStart, lineEnd - lineStart);
    if (line.size() > name.size() && line[name.size()] == L':' &&
        _wcsnicmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = name.size() + 1;
      while (v < line.size() && (line[v] == L' ' || line[v] == L'\t')) ++v;
      return line.substr(v);
    }
    lineStart = lineEnd + 2;
  }
  return L"";
}

// An absolute URL: a scheme ("letter *( letter / digit / + / - / . )") and
// a colon before anything else.
bool HasScheme(const std::wstring& url) {
  if (url.empty() || !std::iswalpha(url[0])) return false;
  for (wchar_t c : url) {
    if (c == L':') return true;
    if (!std::iswalnum(c) && c != L'+' && c != L'-' && c != L'.') return false;
  }
  return false;
}

}  // namespace

CBindCallback::CBindCallback() : refused_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CBindCallback::~CBindCallback() {
  abort_ = true;
  ForgetCacheCopy();
  callback_ = nullptr;
}

void CBindCallback::Abort() {
  abort_ = true;
  AbortBinding();
}

void CBindCallback::BeginAttempt(const std::wstring& url) {
  status_ = 0;
  contentLength_ = -1;
  startedHttps_ = ::_wcsnicmp(url.c_str(), L"https://", 8) == 0;
  finalUrl_ = url;
  redirectRefused_ = false;
  stopped_ = static_cast<int>(Stop::kNone);
  redirects_ = 0;
  requests_ = 0;
  requestSent_ = false;
  bodyStarted_ = false;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cacheFile_.clear();
    cacheUrl_.clear();
    cacheBytesSeen_ = 0;
  }
  Touch();
}

void CBindCallback::NoteCacheFile(const std::wstring& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(cacheMutex_);
  cacheFile_ = path;
  cacheUrl_ = finalUrl_;
}

void CBindCallback::WatchBody() {
  std::wstring file;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    file = cacheFile_;
  }
  if (file.empty()) return;
  const int64_t bytes = Download::FileSize(file);
  if (bytes <= cacheBytesSeen_) return;
  cacheBytesSeen_ = bytes;
  bodyStarted_ = true;
  Touch();
  if (bytes > BodyLimit(0)) StopBinding(Stop::kTooLong);
}

void CBindCallback::ForgetCacheCopy() {
  std::wstring file, url;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    file.swap(cacheFile_);
    url.swap(cacheUrl_);
  }
  // The entry first: the cache lets go of its file with it. A copy the
  // service never committed has no entry, only the file. The cache is the
  // service's HTTP layer, loaded by the service itself when it went on the
  // network: it is never loaded here (at start-up it would come before the
  // library search path is hardened).
  using DeleteEntryFn = BOOL(WINAPI*)(LPCWSTR);
  const HMODULE wininet = ::GetModuleHandleW(L"wininet.dll");
  const auto deleteEntry =
      wininet
          ? reinterpret_cast<DeleteEntryFn>(reinterpret_cast<void*>(::GetProcAddress(wininet, "DeleteUrlCacheEntryW")))
          : nullptr;
  if (!url.empty() && deleteEntry) deleteEntry(url.c_str());
  if (!file.empty()) strayCacheFiles_.push_back(file);
  std::vector<std::wstring> kept;
  for (const std::wstring& stray : strayCacheFiles_) {
    if (Download::FileSize(stray) < 0 || ::DeleteFileW(stray.c_str())) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      DEBUG_LOG_LINE(L"cannot delete the download's cache copy %s: %lu", stray.c_str(), error);
      continue;
    }
    // The service still holds a copy it gave up on (it lets go when its
    // request ends, which may be late): emptied now, deleted later.
    Utils::UniqueFileHandle open(::CreateFileW(stray.c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!open || !::SetEndOfFile(open.get()))
      DEBUG_LOG_LINE(L"cannot empty the download's cache copy %s: %lu", stray.c_str(), ::GetLastError());
    kept.push_back(stray);
  }
  strayCacheFiles_.swap(kept);
}

void CBindCallback::Refuse(Stop reason) {
  int none = static_cast<int>(Stop::kNone);
  if (stopped_.compare_exchange_strong(none, static_cast<int>(reason)) && refused_) ::SetEvent(refused_.get());
}

void CBindCallback::StopBinding(Stop reason) {
  Refuse(reason);
  AbortBinding();
}

int64_t CBindCallback::BodyLimit(ULONG progressMax) const {
  const int64_t announced = contentLength_;
  if (announced >= 0) return announced;
  if (progressMax > 0) return progressMax;
  return expectedLength_ > 0 ? expectedLength_ : kMaxUnannouncedBytes;
}

bool CBindCallback::RefusesRedirect(LPCWSTR url) {
  if (!url || !*url || ::_wcsnicmp(url, L"https://", 8) == 0) return false;
  if (::_wcsnicmp(url, L"http://", 7) == 0 && !startedHttps_) return false;
  // Whoever answers may name any address: never a file, a share or
  // another protocol the service would read from.
  redirectRefused_ = true;
  return true;
}

std::wstring CBindCallback::BindingOption(DWORD option) const {
  Utils::ComPtr<IBinding> binding;
  {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    binding = binding_;
  }
  if (!binding) return L"";
  std::wstring url;
  Utils::ComPtr<IWinInetInfo> info;
  if (SUCCEEDED(binding->QueryInterface(IID_IWinInetInfo, info.put_void())) && info) {
    wchar_t buffer[2048] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (info->QueryOption(option, buffer, &size) == S_OK) url = buffer;
  }
  return url;
}

HRESULT CBindCallback::CheckAnswer(const std::wstring& savePath) const {
  // Whoever can redirect an HTTPS download to plain HTTP could as well serve
  // the package.
  if (redirectRefused_) return INET_E_REDIRECT_FAILED;
  if (status_ == 0) return S_OK;  // no HTTP answer (a file:/// URL)
  if (status_ < 200 || status_ > 299) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_HTTP, status_);
  const int64_t announced = contentLength_;
  if (announced >= 0 && Download::FileSize(savePath) != announced) return INET_E_DOWNLOAD_FAILURE;
  return S_OK;
}

DWORD CBindCallback::IdleMs() const {
  {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    if (!binding_) return 0;
  }
  return ::GetTickCount() - lastActivity_;
}

void CBindCallback::AbortBinding() {
  Utils::ComPtr<IBinding> binding;
  {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    binding = binding_;
  }
  if (!binding) return;
  Touch();
  binding->Abort();
}

HRESULT CBindCallback::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IBindStatusCallback || riid == IID_IBindStatusCallbackEx) {
    *object = static_cast<IBindStatusCallbackEx*>(this);
    return S_OK;
  }
  if (riid == IID_IHttpNegotiate) {
    *object = static_cast<IHttpNegotiate*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CBindCallback::OnStartBinding(DWORD, IBinding* binding) {
  Touch();
  Utils::ComPtr<IBinding> held(binding);
  {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    std::swap(held, binding_);
  }
  // held is now the previous binding, if any: let go outside the lock.
  return E_NOTIMPL;
}

HRESULT CBindCallback::GetPriority(LONG*) { return E_NOTIMPL; }

HRESULT CBindCallback::OnLowResource(DWORD) { return E_NOTIMPL; }

HRESULT CBindCallback::OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText) {
  Touch();
  if (abort_ || Stopped() != Stop::kNone) return E_ABORT;
  if (statusCode == BINDSTATUS_REDIRECTING) {
    if (RefusesRedirect(statusText)) return E_ABORT;
    ++redirects_;
    if (statusText && *statusText) finalUrl_ = statusText;
  }
  // Some versions of the service follow redirects without a word, but each
  // request is announced: every one after the first is a redirect.
  if (statusCode == BINDSTATUS_CACHEFILENAMEAVAILABLE && statusText) NoteCacheFile(statusText);
  if (statusCode == BINDSTATUS_SENDINGREQUEST) {
    ++requests_;
    requestSent_ = true;
    bodyStarted_ = false;
  }
  if ((statusCode == BINDSTATUS_DOWNLOADINGDATA || statusCode == BINDSTATUS_ENDDOWNLOADDATA) && progress > 0)
    bodyStarted_ = true;
  if (std::max(redirects_, requests_ - 1) > kMaxRedirects) {
    Refuse(Stop::kRedirects);
    return E_ABORT;
  }
  if ((statusCode == BINDSTATUS_DOWNLOADINGDATA || statusCode == BINDSTATUS_ENDDOWNLOADDATA) &&
      static_cast<int64_t>(progress) > BodyLimit(progressMax)) {
    Refuse(Stop::kTooLong);
    return E_ABORT;
  }
  if (progressMax == 0) return S_OK;
  if (callback_) {
    callback_(InstallEventCode::DL_CODE_PROGRESS, static_cast<double>(progress) / static_cast<double>(progressMax),
              L"");
  }
  return S_OK;
}

HRESULT CBindCallback::OnStopBinding(HRESULT, LPCWSTR) {
  Touch();
  Utils::ComPtr<IBinding> binding;
  {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    std::swap(binding, binding_);
  }
  // Let go outside the lock.
  return E_NOTIMPL;
}

HRESULT CBindCallback::GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) {
  // Always the server's package, never a copy kept from an earlier run, and
  // no copy of this one left in the cache.
  if (bindFlags) *bindFlags |= BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE | BINDF_PRAGMA_NO_CACHE;
  if (bindInfo) bindInfo->dwCodePage = CP_UTF8;
  return S_OK;
}

HRESULT CBindCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT CBindCallback::OnObjectAvailable(REFIID, IUnknown*) { return E_NOTIMPL; }

HRESULT CBindCallback::GetBindInfoEx(DWORD*, BINDINFO*, DWORD*, DWORD*) { return E_NOTIMPL; }

HRESULT CBindCallback::BeginningTransaction(LPCWSTR url, LPCWSTR, DWORD, LPWSTR* additionalHeaders) {
  Touch();
  requestSent_ = true;
  if (additionalHeaders) *additionalHeaders = nullptr;
  return RefusesRedirect(url) ? E_ABORT : S_OK;
}

HRESULT CBindCallback::OnResponse(DWORD responseCode, LPCWSTR responseHeaders, LPCWSTR, LPWSTR* additionalHeaders) {
  Touch();
  if (additionalHeaders) *additionalHeaders = nullptr;
  status_ = responseCode;
  contentLength_ = -1;
  // The service follows redirects without telling; where the answer came
  // from shows only here.
  const std::wstring answering = BindingOption(INTERNET_OPTION_URL);
  if (!answering.empty()) {
    if (RefusesRedirect(answering.c_str())) return E_ABORT;
    finalUrl_ = answering;
  }
  // Where the service keeps its copy of the body, if it keeps one: known
  // before the first byte, as the body may come in one go.
  NoteCacheFile(BindingOption(INTERNET_OPTION_DATAFILE_NAME));
  const std::wstring headers = responseHeaders ? responseHeaders : L"";
  // The service answers a redirect it will not follow (to a file, a share,
  // another protocol) with the redirect itself: refused by its target.
  if (responseCode >= 300 && responseCode <= 399) {
    const std::wstring location = HeaderValue(headers, L"Location");
    if (HasScheme(location) && RefusesRedirect(location.c_str())) return E_ABORT;
  }
  const std::wstring encoding = HeaderValue(headers, L"Content-Encoding");
  const std::wstring length = HeaderValue(headers, L"Content-Length");
  // A decoded body has another length than the one announced.
  if (!length.empty() && (encoding.empty() || _wcsicmp(encoding.c_str(), L"identity") == 0)) {
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(length.c_str(), &end, 10);
    if (end != length.c_str() && value >= 0) contentLength_ = value;
  }
  // A body whose length nothing announces cannot be bounded once it flows:
  // the service may read a fast one in a single loop that no callback and no
  // stop interrupts. It is refused before its first byte.
  if (responseCode >= 200 && responseCode <= 299 && length.empty()) {
    Refuse(Stop::kNoLength);
    AbortBinding();
    return E_ABORT;
  }
  return S_OK;
}
