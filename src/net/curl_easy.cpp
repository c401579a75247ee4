#include "net/curl_easy.h"

#define SECURITY_WIN32
#include <security.h>

#include <schannel.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "net/tls_check.h"
#include "trust/certificate.h"
#include "utils/text.h"

namespace {

bool IsHttps(const char* url) { return url && ::strncmp(url, "https://", 8) == 0; }

// A local file: "file:///" and a path, or the "file://C:/..." form curl
// reports as the effective URL of such a request. curl would take any other
// file:// URL, one with a host, as a share on that host.
bool IsLocalFileUrl(const char* url) {
  if (!url || ::_strnicmp(url, "file://", 7) != 0) return false;
  const char* rest = url + 7;
  return rest[0] == '/' || (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':');
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};

std::wstring RequestHost(CURL* handle) {
  char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return L"";
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return L"";
  char* rawHost = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK || !rawHost) return L"";
  std::unique_ptr<char, CurlStringFree> host(rawHost);
  std::string text(host.get());
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return Utils::NarrowToWide(text, CP_UTF8);
}

}  // namespace

bool IsCurlServerTrusted(CURL* handle) {
  const char* scheme = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return false;
  if (_stricmp(scheme, "https") != 0) return true;

  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
    return false;

  PCCERT_CONTEXT rawCert = nullptr;
  if (::QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                &rawCert) != SEC_E_OK ||
      !rawCert)
    return false;
  const Utils::UniqueCertContext cert(rawCert);
  return Net::IsServerCertificateTrusted(cert.get(), RequestHost(handle));
}
CCurlEasy::CCurlEasy() : handle_(NewCurlEasy()) {}

CCurlEasy::~CCurlEasy() = default;

CURLcode CCurlEasy::Url(const char* url) {
  return CCurlOptions(get())
      .Set(CURLOPT_URL, url)
      .Set(CURLOPT_PROTOCOLS_STR, IsLocalFileUrl(url) ? "http,https,file" : "http,https")
      .Result();
}

CURLcode CCurlEasy::Secure() {
  return CCurlOptions(get())
      // Whoever answers may name any address: never one curl would read
      // from the disk, a share or another protocol.
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, 2L)
      .Set(CURLOPT_PREREQFUNCTION, &CCurlEasy::PreRequest)
      .Set(CURLOPT_PREREQDATA, this)
      .Result();
}

CURLcode CCurlEasy::StallRule() {
  return CCurlOptions(get())
      .Set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit)
      .Set(CURLOPT_LOW_SPEED_TIME,
           static_cast<long>(std::max(patience_.firstByteMs, patience_.silenceMs) / 1000) + kLowSpeedGraceSeconds)
      .Result();
}

CURLcode CCurlEasy::FollowRedirects() {
  return CCurlOptions(get()).Set(CURLOPT_FOLLOWLOCATION, 1L).Set(CURLOPT_MAXREDIRS, kMaxRedirects).Result();
}

CURLcode CCurlEasy::StopOn(const std::atomic<bool>* stop) {
  progress_ = nullptr;
  progressData_ = nullptr;
  stop_ = stop;
  return CCurlOptions(get())
      .Set(CURLOPT_NOPROGRESS, 0L)
      .Set(CURLOPT_XFERINFOFUNCTION, &CCurlEasy::Progress)
      .Set(CURLOPT_XFERINFODATA, this)
      .Result();
}

CURLcode CCurlEasy::Probe(const char* url, const std::atomic<bool>* stop) {
  return CCurlOptions(get())
      .Then([&] { return Url(url); })
      .Set(CURLOPT_NOBODY, 1L)
      .Set(CURLOPT_WRITEFUNCTION, &CCurlEasy::Discard)
      .Set(CURLOPT_CONNECTTIMEOUT, kConnectTimeout)
      .Then([&] { return StallRule(); })
      .Then([&] { return StopOn(stop); })
      .Then([&] { return Secure(); })
      .Result();
}

CURLcode CCurlEasy::ReceiveBody(curl_write_callback write, void* writeData, curl_xferinfo_callback progress,
                                void* progressData) {
  return CCurlOptions(get())
      .Then([&] { return FollowRedirects(); })
      .Set(CURLOPT_WRITEFUNCTION, write)
      .Set(CURLOPT_WRITEDATA, writeData)
      .Then([&] {
        progress_ = progress;
        progressData_ = progressData;
        stop_ = nullptr;
        return CURLE_OK;
      })
      .Set(CURLOPT_NOPROGRESS, 0L)
      .Set(CURLOPT_XFERINFOFUNCTION, &CCurlEasy::Progress)
      .Set(CURLOPT_XFERINFODATA, this)
      .Set(CURLOPT_FAILONERROR, 1L)
      .Set(CURLOPT_CONNECTTIMEOUT, kConnectTimeout)
      // A stalled connection must not hold the install for ever: it becomes
      // a curl error that goes through the owner's retry budget.
      .Then([&] { return StallRule(); })
      .Then([&] { return Secure(); })
      .Result();
}

CURLcode CCurlEasy::Perform() {
  if (!handle_) return CURLE_FAILED_INIT;
  certificateRefused_ = false;
  downgradeRefused_ = false;
  requests_ = 0;
  lastSignMs_ = 0;
  lastReceived_ = 0;
  stalled_ = false;
  endedSilent_ = false;
  const CURLcode rc = curl_easy_perform(get());
  const bool timedOut = rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && stalled_);
  endedSilent_ = timedOut && lastReceived_ == 0;
  if (rc == CURLE_ABORTED_BY_CALLBACK && stalled_) return CURLE_OPERATION_TIMEDOUT;
  if (rc == CURLE_ABORTED_BY_CALLBACK && certificateRefused_) return CURLE_PEER_FAILED_VERIFICATION;
  if (rc == CURLE_ABORTED_BY_CALLBACK && downgradeRefused_) return CURLE_UNSUPPORTED_PROTOCOL;
  // A plain request through the proxy gets the 407 as its answer (a
  // transfer error only where HTTP errors fail), a tunnel for HTTPS as the
  // answer to its CONNECT.
  long status = 0, connectStatus = 0;
  curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (status == 407 || connectStatus == 407) return CURLE_LOGIN_DENIED;
  return rc;
}

void CCurlEasy::Reset() {
  if (handle_) curl_easy_reset(get());
  progress_ = nullptr;
  progressData_ = nullptr;
  stop_ = nullptr;
  certificateRefused_ = false;
  downgradeRefused_ = false;
  requests_ = 0;
}

size_t CCurlEasy::Discard(char*, size_t size, size_t count, void*) { return size * count; }

int CCurlEasy::PreRequest(void* self, char*, char*, int, int) {
  auto* easy = static_cast<CCurlEasy*>(self);
  // The URL of the request about to go out: the first of this perform, or
  // where a redirect leads. Whoever can redirect an HTTPS request to plain
  // HTTP could as well serve the package: such a redirect is refused.
  char* url = nullptr;
  curl_easy_getinfo(easy->get(), CURLINFO_EFFECTIVE_URL, &url);
  // The patience's clock starts when the request goes out: connecting has
  // its own limit.
  easy->lastSignMs_ = ::GetTickCount64();
  easy->lastReceived_ = 0;
  if (easy->requests_++ == 0) {
    easy->startedHttps_ = IsHttps(url);
  } else if (easy->startedHttps_ && !IsHttps(url)) {
    easy->downgradeRefused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (IsCurlServerTrusted(easy->get())) return CURL_PREREQFUNC_OK;
  easy->certificateRefused_ = true;
  return CURL_PREREQFUNC_ABORT;
}

int CCurlEasy::Progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* easy = static_cast<CCurlEasy*>(self);
  // curl calls this at least once a second while nothing arrives.
  if (easy->lastSignMs_ != 0) {
    const unsigned long long now = ::GetTickCount64();
    const unsigned bound = easy->lastReceived_ > 0 ? easy->patience_.silenceMs : easy->patience_.firstByteMs;
    if (dlnow > easy->lastReceived_) {
      easy->lastReceived_ = dlnow;
      easy->lastSignMs_ = now;
    } else if (now - easy->lastSignMs_ >= bound) {
      easy->stalled_ = true;
      return 1;
    }
  }
  if (easy->progress_) return easy->progress_(easy->progressData_, dltotal, dlnow, ultotal, ulnow);
  return easy->stop_ && easy->stop_->load() ? 1 : 0;
}
