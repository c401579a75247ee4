/*
 * Wraps one libcurl easy handle and sets the rules each transfer follows: Secure turns on peer and
 * host checks and a pre-request hook, StallRule the low-speed limit, and StopOn a progress hook
 * that reads a stop flag. The pre-request hook runs before every request of a perform, each
 * redirect included. A refusal by it aborts the perform, and Perform turns curl's generic abort
 * code into a specific one from the flag the hook set. Without a handle the setters and Perform
 * return CURLE_FAILED_INIT.
 */
#include "download/curl_easy.h"

#include <cstring>

#include "utils/tls_check.h"

namespace {
bool IsHttps(const char* url) { return url && ::strncmp(url, "https://", 8) == 0; }
}  // namespace

CCurlEasy::CCurlEasy() : handle_(curl_easy_init()) {}

CCurlEasy::~CCurlEasy() {
  if (handle_) curl_easy_cleanup(handle_);
}

CURLcode CCurlEasy::Secure() {
  if (!handle_) return CURLE_FAILED_INIT;
  int rc = curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  rc |= curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  rc |= curl_easy_setopt(handle_, CURLOPT_PREREQFUNCTION, &CCurlEasy::PreRequest);
  rc |= curl_easy_setopt(handle_, CURLOPT_PREREQDATA, this);
  return static_cast<CURLcode>(rc);
}

CURLcode CCurlEasy::StallRule() {
  if (!handle_) return CURLE_FAILED_INIT;
  int rc = curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
  rc |= curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
  return static_cast<CURLcode>(rc);
}

CURLcode CCurlEasy::StopOn(const std::atomic<bool>* stop) {
  if (!handle_) return CURLE_FAILED_INIT;
  int rc = curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  rc |= curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CCurlEasy::StopCheck);
  rc |= curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
  return static_cast<CURLcode>(rc);
}

CURLcode CCurlEasy::Perform() {
  if (!handle_) return CURLE_FAILED_INIT;
  certificateRefused_ = false;
  downgradeRefused_ = false;
  requests_ = 0;
  const CURLcode rc = curl_easy_perform(handle_);
  // Both flags are cleared above, so a refusal noted in an earlier perform cannot relabel this
  // one's abort; a stop by StopCheck sets neither flag and stays CURLE_ABORTED_BY_CALLBACK.
  if (rc == CURLE_ABORTED_BY_CALLBACK && certificateRefused_) return CURLE_PEER_FAILED_VERIFICATION;
  if (rc == CURLE_ABORTED_BY_CALLBACK && downgradeRefused_) return CURLE_UNSUPPORTED_PROTOCOL;
  return rc;
}

void CCurlEasy::Reset() {
  if (handle_) curl_easy_reset(handle_);
  certificateRefused_ = false;
  downgradeRefused_ = false;
  requests_ = 0;
}

// Reporting every byte as taken keeps curl from failing the transfer as a short write.
size_t CCurlEasy::Discard(char*, size_t size, size_t count, void*) { return size * count; }

int CCurlEasy::PreRequest(void* self, char*, char*, int, int) {
  auto* easy = static_cast<CCurlEasy*>(self);
  // The URL of the request about to go out: the first of this perform, or
  // where a redirect leads. Whoever can redirect an HTTPS request to plain
  // HTTP could as well serve the package: such a redirect is refused.
  char* url = nullptr;
  curl_easy_getinfo(easy->handle_, CURLINFO_EFFECTIVE_URL, &url);
  // requests_ starts at zero in each perform, so only its first request decides whether the
  // perform began over HTTPS.
  if (easy->requests_++ == 0) {
    easy->startedHttps_ = IsHttps(url);
  } else if (easy->startedHttps_ && !IsHttps(url)) {
    easy->downgradeRefused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (Utils::IsServerCertificateTrusted(easy->handle_)) return CURL_PREREQFUNC_OK;
  easy->certificateRefused_ = true;
  return CURL_PREREQFUNC_ABORT;
}

int CCurlEasy::StopCheck(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}
