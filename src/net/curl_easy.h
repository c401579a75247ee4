#pragma once
// Owners for libcurl resources, and the rules every transfer of the package
// follows whatever the downloader: the server certificate and host name are
// checked against the system's trust store, only http and https are spoken
// (and file: for a file:/// URL the handle was given), a redirect leads only
// to http or https and never from HTTPS to plain HTTP, a request that waits
// too long for its first byte or whose body falls silent too long (the
// patience, net/patience.h) fails, as does a trickle slower than 1 byte per
// second for longer than either, and a stop flag ends it at once.

#include <curl/curl.h>

#include <atomic>

#include "net/curl_global.h"
#include "net/patience.h"
#include "utils/handle.h"

// For the connection of a curl handle that has just connected (call it from
// curl's pre-request callback): true for plain HTTP; for HTTPS over
// Schannel, the system's verdict on the server's certificate for the host
// of the request; false for anything it cannot check.
bool IsCurlServerTrusted(CURL* handle);

struct CurlEasyTraits {
  using Type = CURL*;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static void Close(Type h) { curl_easy_cleanup(h); }
};
using UniqueCurlEasy = Utils::UniqueResource<CurlEasyTraits>;

// curl_easy_init once curl's global initialisation has ended.
inline CURL* NewCurlEasy() {
  CCurlGlobal::Wait();
  return curl_easy_init();
}

// Sets options one after the other and stops at the first that fails:
// Result() is that option's code exactly as curl gave it, or CURLE_OK.
class CCurlOptions {
 public:
  explicit CCurlOptions(CURL* handle) : handle_(handle), result_(handle ? CURLE_OK : CURLE_FAILED_INIT) {}

  template <typename Value>
  CCurlOptions& Set(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  // A group of options set elsewhere, run only while everything succeeded.
  template <typename Step>
  CCurlOptions& Then(Step step) {
    if (result_ == CURLE_OK) result_ = step();
    return *this;
  }
  CURLcode Result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_;
};

class CCurlEasy {
 public:
  static constexpr long kLowSpeedLimit = 1;  // bytes per second
  // curl's low-speed rule runs from the request on, before the first byte
  // too: it gets this much longer than the patience, so that a slow first
  // byte or a silence is judged by the patience alone, and it is left to
  // catch what the patience cannot see, a trickle.
  static constexpr long kLowSpeedGraceSeconds = 5;
  // The download host's chain is a few hops; a loop must fail at once
  // instead of hammering the server until a timeout ends it.
  static constexpr long kMaxRedirects = 10;
  static constexpr long kConnectTimeout = 60;  // seconds

  CCurlEasy();
  ~CCurlEasy();
  // Not movable: curl keeps a pointer to the object for the certificate check.
  CCurlEasy(const CCurlEasy&) = delete;
  CCurlEasy& operator=(const CCurlEasy&) = delete;

  CURL* get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

  // A request that has gone out and whose body then brings no byte for the
  // patience's bounds has stalled: it fails as curl's low-speed rule fails
  // a transfer (CURLE_OPERATION_TIMEDOUT), so that the owner resumes it.
  // curl's own rule averages the speed over the last seconds and sees
  // silence after a burst only some seconds late. Set before StallRule,
  // Probe or ReceiveBody; it survives Reset.
  void SetPatience(const Net::Patience& patience) { patience_ = patience; }

  // The URL of the request, and the protocols it may use: http and https,
  // and file: only when url itself is a file:/// URL.
  CURLcode Url(const char* url);
  // Peer and host verification, our own check of the certificate chain
  // against the system store before any request goes out, redirects only
  // to http or https and no way back from HTTPS to HTTP along them. Set
  // again after Reset. Each of these returns the first failing option's code.
  CURLcode Secure();
  // curl's low-speed rule; the patience comes with StopOn and ReceiveBody,
  // which own the progress callback.
  CURLcode StallRule();
  // Follows redirects, at most kMaxRedirects of them.
  CURLcode FollowRedirects();
  // For transfers without a progress function of their own (the probes).
  CURLcode StopOn(const std::atomic<bool>* stop);
  // A request for the headers of url only (redirects are the caller's
  // choice): the protocols of Url, bounded connect, the stall rule, the stop flag and the checks
  // of Secure.
  CURLcode Probe(const char* url, const std::atomic<bool>* stop);
  // What every transfer of package bytes shares: bounded redirects, the
  // body to write, progress to progress, HTTP errors as failures, bounded
  // connect, the stall rule and the checks of Secure.
  CURLcode ReceiveBody(curl_write_callback write, void* writeData, curl_xferinfo_callback progress, void* progressData);

  // curl_easy_perform; a request stopped because the certificate was not
  // trusted gives CURLE_PEER_FAILED_VERIFICATION, one redirected from HTTPS
  // to plain HTTP CURLE_UNSUPPORTED_PROTOCOL (as curl's own protocol limits
  // do for a URL or redirect outside them),
  // one the proxy refused (407, no credentials it takes) CURLE_LOGIN_DENIED:
  // asking again with the same credentials cannot help.
  CURLcode Perform();
  // The last Perform ended for time (CURLE_OPERATION_TIMEDOUT: connecting,
  // the first-byte wait, or curl's rule) before its last request brought a
  // byte of body: a server that does not answer, whose every further wait
  // costs the whole first-byte bound again.
  bool EndedSilent() const { return endedSilent_; }
  // curl_easy_reset: every option is cleared, the connection is kept.
  void Reset();

  // A write function that takes and drops everything.
  static size_t Discard(char* data, size_t size, size_t count, void* user);

 private:
  static int PreRequest(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
  // The progress callback of every transfer: the silence rule, then the
  // owner's progress function or the stop flag.
  static int Progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

  UniqueCurlEasy handle_;
  curl_xferinfo_callback progress_ = nullptr;
  void* progressData_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  Net::Patience patience_;
  // The patience's clock, on the transfer's thread: since the request went
  // out or its body's last byte; 0 until a request went out.
  unsigned long long lastSignMs_ = 0;
  curl_off_t lastReceived_ = 0;  // body bytes of the current request
  bool stalled_ = false;
  bool endedSilent_ = false;
  bool certificateRefused_ = false;
  bool downgradeRefused_ = false;
  int requests_ = 0;  // requests of the running perform so far
  bool startedHttps_ = false;
};

class CCurlHeaders {
 public:
  CCurlHeaders() = default;
  ~CCurlHeaders() { curl_slist_free_all(list_); }
  CCurlHeaders(const CCurlHeaders&) = delete;
  CCurlHeaders& operator=(const CCurlHeaders&) = delete;

  void Add(const char* line) {
    CCurlGlobal::Wait();
    if (curl_slist* grown = curl_slist_append(list_, line)) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};
